// Stand-in for the host's daemon: answers each command the way the machine
// profile's "daemon" section says (an exit code, a hang or a crash).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/Processes.h"
#include "platform/profile/ProfileLoader.h"

namespace {

[[noreturn]] void crash(const std::string& kind) {
  const int signalNumber = kind == "illegal_instruction" ? SIGILL
                           : kind == "divide_by_zero"    ? SIGFPE
                           : kind == "abort"             ? SIGABRT
                                                         : SIGSEGV;
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  std::abort();
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string command = platform::joinCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  const char* profilePath = std::getenv("LUMO_MACHINE_PROFILE");
  if (!profilePath || !*profilePath) return 0;  // this computer: no daemon abilities to offer

  const platform::ProfileLoadResult loaded = platform::loadMachineProfile(profilePath);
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
      crash(answer.crash);
  }
  return 0;
}
