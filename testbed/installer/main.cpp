// Stand-in for a graphics driver installer: records each start under
// LUMO_HOME, then "installs" the drivers the machine profile's "installer"
// section names into the state file and ends as that section says.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ElevatedEnvironment.h"
#include "platform/profile/ProfileLoader.h"
#include "testbed/common/StandInEnding.h"
#include "testbed/common/StandInStarts.h"

namespace {

constexpr char kLabel[] = "driver installer stand-in";

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Started elevated, the profile is taken only when the elevating user could not have planted it.
  const platform::EnvironmentPath profile = platform::environmentPath("LUMO_MACHINE_PROFILE");
  if (!profile.refusal.empty()) {
    testbed::recordStart(kLabel, platform::kInstallerStartsFile, arguments, "");
    std::fprintf(stderr, "%s: %s\n", kLabel, profile.refusal.c_str());
    return 2;
  }
  if (profile.path.empty()) {
    testbed::recordStart(kLabel, platform::kInstallerStartsFile, arguments, "");
    return 0;  // this computer: nothing to install into
  }
  const platform::ProfileLoadResult loaded = platform::loadMachineProfile(profile.path);
  testbed::recordStart(kLabel, platform::kInstallerStartsFile, arguments, loaded.ok ? loaded.profile.name : "");
  if (!loaded.ok) {
    std::fprintf(stderr, "%s: %s\n", kLabel, loaded.error.c_str());
    return 2;
  }
  const platform::InstallerProfile& installer = loaded.profile.installer;
  return testbed::installAndEnd(kLabel, installer.behaviour, loaded.profile.stateFile, installer.installs);
}
