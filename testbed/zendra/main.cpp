// Stand-in for the host application's executable: records each start under
// LUMO_HOME, then ends as the machine profile's "host_app" section says. As
// the INF-install helper (--process-type=updateDriver "<instance ID>" "<INF
// path>" "<hardware ID>") it first checks the INF file, then installs the
// driver of "host_app"/"update_driver" onto that device.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/LumoConfig.h"
#include "platform/ElevatedEnvironment.h"
#include "platform/profile/ProfileLoader.h"
#include "testbed/common/StandInEnding.h"
#include "testbed/common/StandInStarts.h"

static_assert(std::string_view(LUMO_HOST_EXECUTABLE) == LumoConfig::product::HOST_NAME,
              "the stand-in must be named as the program starts it");

namespace {

constexpr char kLabel[] = LUMO_HOST_EXECUTABLE " stand-in";
constexpr char kUpdateDriverRole[] = "--process-type=updateDriver";

void recordStart(const std::vector<std::string>& arguments, const std::string& profileName) {
  testbed::recordStart(kLabel, platform::kHostAppStartsFile, arguments, profileName);
}

bool isUpdateDriverRole(const std::vector<std::string>& arguments) {
  return !arguments.empty() && arguments.front() == kUpdateDriverRole;
}

// The role's three arguments, with an INF file that can be read.
bool updateDriverArgumentsUsable(const std::vector<std::string>& arguments) {
  if (arguments.size() != 4 || arguments[1].empty()) {
    std::fprintf(stderr, "%s: %s needs an instance ID, an INF path and a hardware ID\n", kLabel, kUpdateDriverRole);
    return false;
  }
  const std::string& inf = arguments[2];
  std::error_code ec;
  if (!std::filesystem::is_regular_file(inf, ec) || !std::ifstream(inf, std::ios::binary)) {
    std::fprintf(stderr, "%s: cannot read the INF file %s\n", kLabel, inf.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const bool updateDriver = isUpdateDriverRole(arguments);
  // Started elevated, the profile is taken only when the elevating user could not have planted it.
  const platform::EnvironmentPath profile = platform::environmentPath("LUMO_MACHINE_PROFILE");
  if (!profile.refusal.empty()) {
    recordStart(arguments, "");
    std::fprintf(stderr, "%s: %s\n", kLabel, profile.refusal.c_str());
    return 2;
  }
  if (profile.path.empty()) {
    recordStart(arguments, "");
    if (updateDriver && !updateDriverArgumentsUsable(arguments)) return platform::kUpdateDriverBadInfExitCode;
    return 0;
  }
  const platform::ProfileLoadResult loaded = platform::loadMachineProfile(profile.path);
  recordStart(arguments, loaded.ok ? loaded.profile.name : "");
  if (!loaded.ok) {
    std::fprintf(stderr, "%s: %s\n", kLabel, loaded.error.c_str());
    return 2;
  }
  const platform::HostAppProfile& host = loaded.profile.hostApp;
  if (updateDriver) {
    if (!updateDriverArgumentsUsable(arguments)) return platform::kUpdateDriverBadInfExitCode;
    if (host.updateDriver) {
      std::map<std::string, platform::InstalledDriver> drivers;
      if (host.updateDriver->installs) drivers[arguments[1]] = host.updateDriver->driver;
      return testbed::installAndEnd(kLabel, host.updateDriver->behaviour, loaded.profile.stateFile, drivers);
    }
  }
  if (host.runMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(host.runMs));
  return arguments.empty() ? host.exitCode : host.exitCodeFor(arguments.front());
}
