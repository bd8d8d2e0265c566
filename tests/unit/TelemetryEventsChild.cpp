// Prints the params of every event type, one line each, as this process
// (started with the test's arguments) fills them.
#include <QCoreApplication>
#include <cstdio>

#include "tests/unit/TelemetryCatalogue.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  for (const auto& row : telemetry_catalogue::catalogue()) std::printf("%s\n", row.event->paramsText().c_str());
  return 0;
}
