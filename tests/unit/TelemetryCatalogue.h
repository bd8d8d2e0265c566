#pragma once
// Every telemetry event type filled with sample values, with the name and
// field layout the receiver expects. Shared by the event tests and their child.
#include <memory>
#include <string>
#include <vector>

#include "telemetry/EventTraceBaseTask.h"

namespace telemetry_catalogue {

struct CatalogueRow {
  std::shared_ptr<EventTraceBaseTask> event;
  std::string name;
  std::vector<std::string> fields;  // "key:s" (string) or "key:i" (integer), after "_staging_flag"
};

extern const EventGpuDescription kGpu;
extern const EventNewDriver kOffered;

std::vector<CatalogueRow> catalogue();
// The params of `event` as "key:type" entries, in order.
std::vector<std::string> layout(const EventTraceBaseTask& event);

}  // namespace telemetry_catalogue
