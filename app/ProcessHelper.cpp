#include "app/ProcessHelper.h"

#include <QString>
#include <cstdio>

#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "platform/SystemInfo.h"
#include "system_wrappers/TraceLog.h"

namespace {

std::string utf8(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }

// The command line as the child would see it on Windows: quoted path, one blank, the rest.
std::string commandLineText(const std::string& executable, const std::string& rest) {
  std::string text = "\"" + executable + "\" " + rest;
  if (text.size() > 512) text.resize(512);
  return text;
}

}  // namespace

namespace process_helper {

std::uint32_t runProbeProcess(const std::string& executable, const char* flag) {
  const std::string arguments = flag ? flag : "";
  const std::string commandLine = commandLineText(executable, arguments);
  platform::IProcesses& processes = platform::current().processes();
  LUMO_INFO("run probe %s", arguments.c_str());
  platform::StartResult started = processes.start(executable, {arguments});
  if (!started.process) {
    char message[324 * 3];
    std::snprintf(message, sizeof message, "[ov_detect]: create process fail, cmd(%s) error(%d)", commandLine.c_str(),
                  started.systemError);
    platform::debugOutput(message);
    return 0;
  }
  if (started.process->wait(kChildTimeoutMs) == platform::IChildProcess::Wait::Exited) {
    const std::uint32_t exitCode = started.process->exitCode();
    LUMO_INFO("probe %s exit code:0x%X", arguments.c_str(), static_cast<unsigned>(exitCode));
    return exitCode;
  }
  LUMO_WARN("probe %s did not end within %d ms", arguments.c_str(), kChildTimeoutMs);
  platform::debugOutput("[ov_detect]: wait process timeout!");
  platform::debugOutput(arguments.c_str());
  if (!started.process->terminate(0xFFFFFFFFu)) {
    char message[96];
    std::snprintf(message, sizeof message, "[ov_detect]: cannot end process %lld, it may still run",
                  static_cast<long long>(started.process->id()));
    platform::debugOutput(message);
  }
  return 0;
}

namespace {

// Waits for a started child; after 10 s it is ended with its group.
int waitOrEnd(platform::StartResult& started, int& exitCode) {
  if (started.process->wait(kChildTimeoutMs) == platform::IChildProcess::Wait::Exited) {
    exitCode = static_cast<int>(started.process->exitCode());
    return 0;
  }
  LUMO_ERROR("detect time out");
  if (!started.process->terminate(0xFFFFFFFFu))
    LUMO_ERROR("cannot end process %lld, it may still run", static_cast<long long>(started.process->id()));
  return -2;
}

}  // namespace

int runChild(const std::string& program, const std::vector<std::string>& arguments, int& exitCode) {
  exitCode = -1;
  platform::StartResult started = platform::current().processes().start(program, arguments);
  if (!started.process) {
    LUMO_ERROR("create process fail, err:%d", started.systemError);
    return -1;
  }
  return waitOrEnd(started, exitCode);
}

int runOwnedProcess(const std::string& program, const std::vector<std::string>& arguments, int& exitCode) {
  exitCode = -1;
  std::string parameters;
  for (const std::string& argument : arguments) parameters += (parameters.empty() ? "" : " ") + argument;
  LUMO_INFO("ShellExecuteEx exe_path:%s param:%s", program.c_str(), parameters.c_str());
  platform::StartResult started = platform::current().processes().start(program, arguments);
  if (!started.process) {
    LUMO_ERROR("ShellExecuteEx fail error:%d", started.systemError);
    return -1;
  }
  LUMO_INFO("ShellExecuteEx success");
  LUMO_INFO("hProcess is valid");
  return waitOrEnd(started, exitCode);
}

int runDaemonCommand(const std::string& daemonPath, const std::wstring& command, int& exitCode) {
  const std::string commandText = utf8(command);
  LUMO_INFO("check %s", commandText.c_str());
  return runChild(daemonPath, platform::splitCommandLine(commandText), exitCode);
}

int check_lumo_helper(const std::wstring& command, int& exitCode) {
  const std::string daemon =
      LumoConfig::path::getAppDirPath().toStdString() + "/" + platform::executableFileName("kxdaemon");
  return runDaemonCommand(daemon, command, exitCode);
}

std::unique_ptr<platform::IChildProcess> createNewProcess(const std::wstring& exePath, const std::wstring& parameters,
                                                          bool elevated) {
  const std::string program = utf8(exePath);
  const std::string params = utf8(parameters);
  LUMO_INFO("ShellExecuteEx exe_path:%s param:%s", program.c_str(), params.c_str());
  platform::StartResult started =
      platform::current().processes().shellExecute(program, platform::splitCommandLine(params), elevated);
  if (!started.process) {
    LUMO_ERROR("ShellExecuteEx fail error:%d", started.systemError);
    return nullptr;
  }
  LUMO_INFO("ShellExecuteEx success");
  LUMO_INFO("hProcess is valid");
  return std::move(started.process);
}

}  // namespace process_helper

std::uint32_t runSelfProbe(const char* flag) {
  const std::string self = platform::current().system().executablePath();
  if (self.empty()) {
    platform::debugOutput("[ov_detect]: call GetModuleFileName failed!");
    return 0;
  }
  return process_helper::runProbeProcess(self, flag);
}
