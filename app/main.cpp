#include <cstdio>
#include <string>

#include "app/EnvironmentReport.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "system_wrappers/TraceLog.h"

int main(int argc, char* argv[]) {
  // Only a start without arguments has a job yet; any other start initialises nothing.
  if (argc > 1) return 0;
  (void)argv;

  const platform::InitResult platformReady = platform::initialise();
  if (!platformReady.ok) {
    std::fprintf(stderr, "%s\n", platformReady.error.c_str());
    return 2;
  }

  InitTrace(LumoConfig::product::NAME, 0, nullptr);
  LUMO_INFO("%s %s build %u starting", LumoConfig::product::NAME, LumoConfig::product::VERSION,
            LumoConfig::product::BUILDNUMBER);
  const std::string report = app::logEnvironmentReport();
  LUMO_INFO("environment report written; the detector window is not available in this build");

  std::printf("%s %s (build %u)\n%s", LumoConfig::product::NAME, LumoConfig::product::VERSION,
              LumoConfig::product::BUILDNUMBER, report.c_str());
  const std::string traceFile = TraceFilePath();
  std::printf("trace log:      %s\n", traceFile.empty() ? "(none: the log folder cannot be written)" : traceFile.c_str());
  WaitForLogCleaner(500);
  // The writer thread owns the file; give it a moment to write the lines that explain this run.
  if (!FlushTrace(500)) std::fprintf(stderr, "trace log: not all lines were written\n");
  return 0;
}
