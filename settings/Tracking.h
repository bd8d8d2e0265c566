#pragma once

#include <string>

#include "settings/SettingsService.h"

// The tracking library: events of the settings library, one JSON line each,
// appended to "tracking_events.jsonl" in the tracking folder.
namespace tracking {

inline constexpr char kEventsFileName[] = "tracking_events.jsonl";

struct TrackingContext {
  std::string directory;  // LumoConfig::path::getTrackingDir()
};

// Once per process: the first call picks the folder (created when missing) and
// writes the events posted before it; later calls change nothing and answer false.
bool initTracking(const TrackingContext& context);

// Appends {"time": ISO-8601 UTC, "name": name, "params": <paramsJson parsed, or the raw
// text as a string when it is not JSON>} as one line. Thread-safe. Before initTracking
// the event is kept (the most recent few) and written by it. False for an empty name or
// a failed write.
bool postTrackingEvent(const std::string& name, const std::string& paramsJson);

// Path of the events file, empty before initTracking.
std::string trackingEventsPath();

// Tests only: forgets the folder and the kept events so initTracking can run again.
void resetTrackingForTests();

// The settings library's tracking adapter.
class SettingsTracking final : public settings::ISettingsTracking {
 public:
  void postEvent(const std::string& name, const std::string& paramsJson) override;
};

}  // namespace tracking
