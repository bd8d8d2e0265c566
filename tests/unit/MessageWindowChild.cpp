#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/Platform.h"
#include "platform/Processes.h"

// A message window in a process of its own: "message_window_child <title> <ms>". Message 1025
// ends the process, which spends <ms> in its exit handlers first, as a process does that is
// still writing its files on the way out.

namespace {
int g_lingerMs = 0;
void linger() { std::this_thread::sleep_for(std::chrono::milliseconds(g_lingerMs)); }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  QCoreApplication application(argc, argv);
  g_lingerMs = std::atoi(argv[2]);
  std::string error;
  auto window = platform::current().processes().createMessageWindow(
      argv[1],
      [](unsigned message) {
        if (message != 1025) return;
        std::atexit(linger);
        std::exit(0);
      },
      &error);
  if (!window) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  return QCoreApplication::exec();
}
