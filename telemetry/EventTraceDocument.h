#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class DeviceInfo;
class EventTraceBaseTask;

namespace platform {
class Platform;
}

// The document one telemetry request carries: who sends ("user"), from what
// machine and build ("header"), the events and "verbose".
namespace event_trace_document {

inline constexpr char kUnknownDevice[] = "UNKNOW_DEVICE";
inline constexpr char kChannelFile[] = "channel";
inline constexpr char kChannelKey[] = "qor_channel";

// Each of these reads the machine and the host's files anew.
nlohmann::ordered_json user(platform::Platform& platform);
nlohmann::ordered_json header(platform::Platform& platform, DeviceInfo& device);
nlohmann::ordered_json custom(DeviceInfo& device);

// GRAYVER when set, else RELEASETYPE, else "alpha".
std::string trafficType(const std::string& grayVersion, const std::string& releaseType);

// "user" and "header" (with its custom block) stay the same for the life of
// the process, so they are read and serialised once, empty answers included:
// sending a batch then probes no device and opens no file.
class DocumentFrame {
 public:
  // Reads the machine through `platform` and `device`, and the host's files, now.
  DocumentFrame(platform::Platform& platform, DeviceInfo& device);
  // The same with a device reader of its own over `platform`.
  explicit DocumentFrame(platform::Platform& platform);

  // The process-wide frame over the process-wide platform, read on first use.
  static const DocumentFrame& instance();

  // The whole request body for `events`, compact UTF-8 JSON.
  std::string build(const std::vector<std::shared_ptr<EventTraceBaseTask>>& events) const;

 private:
  std::string head_;  // {"user":{...},"header":{...},"events":[
};

// DocumentFrame::instance().build(events).
std::string build(const std::vector<std::shared_ptr<EventTraceBaseTask>>& events);

}  // namespace event_trace_document
