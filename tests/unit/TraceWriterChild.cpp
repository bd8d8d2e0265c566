// Writes numbered lines into a trace file the way the program's writer does,
// for tests that need two processes on one file name.
//
//   trace_writer_child <path> <tag> <lines> <row limit> [hold]
//
// With "hold" it keeps its file open after the last line until it is killed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/host/HostClock.h"
#include "system_wrappers/TraceObject.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <path> <tag> <lines> <row limit> [hold]\n", argv[0]);
    return 2;
  }
  const std::string tag = argv[2];
  const int lines = std::atoi(argv[3]);
  lumo::trace::TraceObject::Options options;
  options.rowLimit = std::strtoull(argv[4], nullptr, 10);
  const bool hold = argc > 5 && std::string(argv[5]) == "hold";

  platform::host::HostClock clock;
  lumo::trace::TraceObject trace(clock, "child", options);
  trace.start();
  if (!trace.openFile(argv[1], false)) return 3;
  // Long lines, so a writer that splits them shows it.
  const std::string padding(200, '.');
  for (int i = 0; i < lines; ++i) {
    const std::string message = tag + " n" + std::to_string(i) + " " + padding + " end";
    trace.add(kTraceInfo, "COMMON", message.data(), message.size(), kTraceInfo);
    if (i % 1000 == 999 && !trace.flush(10000)) return 4;
  }
  if (!trace.flush(10000) || trace.droppedLines() != 0) return 5;
  while (hold) std::this_thread::sleep_for(std::chrono::seconds(1));
  return 0;
}
