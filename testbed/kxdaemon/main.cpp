// Stand-in for the host's daemon: records each start under LUMO_HOME, then
// answers the command the way the machine profile's "daemon" section says
// (an exit code, a hang or a crash).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/Processes.h"
#include "platform/profile/ProfileLoader.h"
#include "testbed/common/StandInEnding.h"
#include "testbed/common/StandInStarts.h"

namespace {

constexpr char kLabel[] = "kxdaemon stand-in";

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::string command = platform::joinCommandLine(arguments);
  const char* profilePath = std::getenv("LUMO_MACHINE_PROFILE");
  if (!profilePath || !*profilePath) {
    testbed::recordStart(kLabel, platform::kDaemonStartsFile, arguments, "");
    return 0;  // this computer: no daemon abilities to offer
  }

  const platform::ProfileLoadResult loaded = platform::loadMachineProfile(profilePath);
  testbed::recordStart(kLabel, platform::kDaemonStartsFile, arguments, loaded.ok ? loaded.profile.name : "");
  if (!loaded.ok) {
    std::fprintf(stderr, "kxdaemon: %s\n", loaded.error.c_str());
    return 2;
  }
  const platform::DaemonProfile& daemon = loaded.profile.daemon;
  const auto found = daemon.commands.find(command);
  const platform::DaemonProfile::Answer& answer = found != daemon.commands.end() ? found->second : daemon.otherCommands;
  switch (answer.kind) {
    case platform::DaemonProfile::Answer::Kind::Exit:
      return static_cast<int>(answer.exitCode);
    case platform::DaemonProfile::Answer::Kind::Hang:
      for (;;) pause();
    case platform::DaemonProfile::Answer::Kind::Crash:
      testbed::crashWith(answer.crash);
  }
  return 0;
}
