#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "telemetry/EventFields.h"

// Base of every telemetry event: a name and a parameter object. Fields keep
// the order each event type adds them in, and that order is what the
// receiving side sees.
class EventTraceBaseTask {
 public:
  using Params = nlohmann::ordered_json;

  explicit EventTraceBaseTask(std::string name = "none");
  virtual ~EventTraceBaseTask() = default;
  EventTraceBaseTask(const EventTraceBaseTask&) = delete;
  EventTraceBaseTask& operator=(const EventTraceBaseTask&) = delete;

  const std::string& name() const { return name_; }
  const Params& params() const { return params_; }

  // The params as compact JSON text. Text fields that are not valid UTF-8
  // have the bad bytes replaced, so the result is always valid JSON.
  std::string paramsText() const;
  // One element of a request's "events" array: the name and the params as a string.
  nlohmann::ordered_json toEventElement() const;

 protected:
  void add(const std::string& key, const std::string& value) { params_[key] = value; }
  void add(const std::string& key, const char* value) { params_[key] = std::string(value ? value : ""); }
  void add(const std::string& key, int value) { params_[key] = value; }
  void add(const std::string& key, bool flag) { params_[key] = flag ? 1 : 0; }
  // The event's "launch_source": the process's launch source.
  void addLaunchSource();
  // "hardware_id", "vendor_id", "device_id", "driver_name", "driver_version", "driver_date".
  void addGpu(const EventGpuDescription& gpu);
  // "driver_vendor_id", "driver_device_id", "driver_name", "driver_version",
  // "driver_date", each name followed by `suffix`.
  void addDriver(const EventGpuDescription& gpu, const std::string& suffix = {});
  // "driver_name", "driver_version", "driver_date", each followed by `suffix`.
  void addDriverVersion(const EventGpuDescription& gpu, const std::string& suffix = {});
  // "new_driver_name", "new_driver_url", "new_driver_md5", "new_driver_version",
  // "new_driver_date", "new_driver_filesize".
  void addNewDriver(const EventNewDriver& offered);

 private:
  std::string name_;
  const std::string eventKey_ = "event";
  const std::string stagingFlagKey_ = "_staging_flag";
  const std::string paramsKey_ = "params";
  std::int32_t stagingFlag_ = 0;
  Params params_;
};
