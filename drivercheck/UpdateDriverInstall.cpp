// The installer starts of the download-and-install flow.
#include <optional>

#include "deviceinfo/UpdateDriver.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "platform/SystemInfo.h"
#include "system_wrappers/TraceLog.h"

namespace {

// Turns a start result into the owned process handle. A failed start logs the system error and
// yields null, so callers only test the pointer.
std::unique_ptr<platform::IChildProcess> takeStarted(platform::StartResult started) {
  if (!started.process) {
    LUMO_ERROR("hProcess is invalid error:%d", started.systemError);
    return nullptr;
  }
  LUMO_INFO("ShellExecuteEx success");
  LUMO_INFO("hProcess is valid");
  return std::move(started.process);
}

}  // namespace

std::unique_ptr<platform::IChildProcess> UpdateDriver::CreateUpdateDriverProcess(const std::string& exePath,
                                                                                const std::string& workingDirectory) {
  platform::StartOptions options;
  options.workingDirectory = workingDirectory;
  // Runs exePath with no arguments from workingDirectory. The third argument is fixed to true
  // here, while CreateUpdateZipDriverProcess computes the value it passes in that position.
  return takeStarted(platform_.processes().shellExecute(exePath, {}, true, options));
}

std::unique_ptr<platform::IChildProcess> UpdateDriver::CreateUpdateZipDriverProcess(const std::string& hwInstanceId,
                                                                                   const std::string& infPath,
                                                                                   const std::string& hwId) {
  LUMO_INFO("hwInstanceID:%s inf_file_path:%s hwID:%s", hwInstanceId.c_str(), infPath.c_str(), hwId.c_str());
  // The program is the product's own host executable from the app folder, and the --process-type
  // argument picks its mode.
  const std::string program = LumoConfig::path::getAppDirPath().toStdString() + "/" +
                              platform::executableFileName(LumoConfig::product::HOST_NAME);
  const std::optional<std::uint32_t> uac = platform_.system().registryDword(
      R"(HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System\)", "EnableLUA");
  // Only a registry value that reads exactly 1 gives true. An absent value (nullopt), a 0 or a 2
  // all give false.
  const bool elevated = uac && *uac == 1;
  // Each value is one argument of its own: no quoting can split or join them.
  const std::vector<std::string> arguments = {"--process-type=updateDriver", hwInstanceId, infPath, hwId};
  LUMO_INFO("ShellExecuteEx param:%s", platform::joinCommandLine(arguments).c_str());
  // No StartOptions are passed here, so unlike CreateUpdateDriverProcess no working directory is
  // set.
  return takeStarted(platform_.processes().shellExecute(program, arguments, elevated));
}

std::string UpdateDriver::hardwareIdOf(const std::string& instanceId) {
  const std::size_t last = instanceId.rfind('\\');
  const std::size_t first = instanceId.find('\\');
  // "PCI\VEN_10DE&DEV_2504&SUBSYS_...&REV_A1\4&2A1B3C4D&0&0008": the middle part names the hardware.
  if (last == std::string::npos || last == first) return instanceId;
  return instanceId.substr(0, last);
}
