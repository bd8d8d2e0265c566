// Stand-in for the host application's executable: records each start under
// LUMO_HOME, then ends as the machine profile's "host_app" section says.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/LumoConfig.h"
#include "platform/profile/ProfileLoader.h"
#include "testbed/common/StandInStarts.h"

static_assert(std::string_view(LUMO_HOST_EXECUTABLE) == LumoConfig::product::HOST_NAME,
              "the stand-in must be named as the program starts it");

namespace {

constexpr char kLabel[] = LUMO_HOST_EXECUTABLE " stand-in";

void recordStart(const std::vector<std::string>& arguments, const std::string& profileName) {
  testbed::recordStart(kLabel, platform::kHostAppStartsFile, arguments, profileName);
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const char* profilePath = std::getenv("LUMO_MACHINE_PROFILE");
  if (!profilePath || !*profilePath) {
    recordStart(arguments, "");
    return 0;
  }
  const platform::ProfileLoadResult loaded = platform::loadMachineProfile(profilePath);
  recordStart(arguments, loaded.ok ? loaded.profile.name : "");
  if (!loaded.ok) {
    std::fprintf(stderr, "%s: %s\n", kLabel, loaded.error.c_str());
    return 2;
  }
  const platform::HostAppProfile& host = loaded.profile.hostApp;
  if (host.runMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(host.runMs));
  return arguments.empty() ? host.exitCode : host.exitCodeFor(arguments.front());
}
