#include <cstdio>

#include "platform/Platform.h"
#include "platform/Processes.h"

// Starts one child that is ours and one that may outlive us, prints their
// process IDs, and ends the way the program ends.
int main() {
  platform::IProcesses& processes = platform::current().processes();
  auto owned = processes.start("/bin/sleep", {"300"});
  auto detached = processes.startDetached("/bin/sleep", {"301"});
  if (!owned.process || !detached.process) return 2;
  std::printf("%lld %lld\n", static_cast<long long>(owned.process->id()),
              static_cast<long long>(detached.process->id()));
  std::fflush(stdout);
  processes.terminateCurrentProcess(0);
}
