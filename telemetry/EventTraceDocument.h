#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class EventTraceBaseTask;

// The document one telemetry request carries: who sends ("user"), from what
// machine and build ("header"), the events and "verbose". Header and user are
// read anew for every request, on the thread that owns the telemetry queue.
namespace event_trace_document {

inline constexpr char kUnknownDevice[] = "UNKNOW_DEVICE";
inline constexpr char kChannelFile[] = "channel";
inline constexpr char kChannelKey[] = "qor_channel";

nlohmann::ordered_json user();
nlohmann::ordered_json header();
nlohmann::ordered_json custom();

// GRAYVER when set, else RELEASETYPE, else "alpha".
std::string trafficType(const std::string& grayVersion, const std::string& releaseType);

// The whole request body, compact UTF-8 JSON.
std::string build(const std::vector<std::shared_ptr<EventTraceBaseTask>>& events);

}  // namespace event_trace_document
