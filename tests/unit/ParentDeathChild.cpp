#include <cstdio>
#include <string>
#include <thread>

#include "platform/Platform.h"
#include "platform/Processes.h"

// Starts a hanging child of its own (from this thread, or from a thread that has ended by
// the time the child runs), writes "<child pid>" to the file named by argv[1], then waits on
// the child until it is killed.
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[2];
  platform::IProcesses& processes = platform::current().processes();
  platform::StartResult started;
  if (mode == "exited-thread") {
    std::thread([&] { started = processes.start("/bin/sleep", {"300"}); }).join();
  } else {
    started = processes.start("/bin/sleep", {"300"});
  }
  if (!started.process) return 3;
  const std::string temporary = std::string(argv[1]) + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "w");
  if (!out) return 4;
  std::fprintf(out, "%lld\n", static_cast<long long>(started.process->id()));
  std::fclose(out);
  if (std::rename(temporary.c_str(), argv[1]) != 0) return 5;
  started.process->wait(600000);
  return 0;
}
