/*
 * Holds the machinery shared by all telemetry events. The constructor seeds the params with the
 * staging flag, and the add helpers append groups of fields in a fixed order. toEventElement wraps
 * the name and the serialised params into one element of a request's events array.
 */
#include "telemetry/EventTraceBaseTask.h"

#include "telemetry/LaunchSource.h"
#include "telemetry/TelemetryJson.h"

EventTraceBaseTask::EventTraceBaseTask(std::string name) : name_(std::move(name)) {
  // "_staging_flag" is the first key of every event's params, set to 0 before any fill() runs.
  params_[stagingFlagKey_] = stagingFlag_;
}

std::string EventTraceBaseTask::paramsText() const { return telemetry_json::compactText(params_); }

nlohmann::ordered_json EventTraceBaseTask::toEventElement() const {
  nlohmann::ordered_json element;
  element[eventKey_] = name_;
  // The params go in as a JSON string, not as a nested object, so the receiver gets them as
  // encoded text.
  element[paramsKey_] = paramsText();
  return element;
}

void EventTraceBaseTask::addLaunchSource() { add("launch_source", launchSource()); }

void EventTraceBaseTask::addGpu(const EventGpuDescription& gpu) {
  add("hardware_id", gpu.hardwareId);
  add("vendor_id", gpu.vendorId);
  add("device_id", gpu.deviceId);
  // Reuses addDriverVersion without a suffix, so the three driver keys follow the three ID keys.
  addDriverVersion(gpu);
}

void EventTraceBaseTask::addDriver(const EventGpuDescription& gpu, const std::string& suffix) {
  add("driver_vendor_id" + suffix, gpu.vendorId);
  add("driver_device_id" + suffix, gpu.deviceId);
  addDriverVersion(gpu, suffix);
}

void EventTraceBaseTask::addDriverVersion(const EventGpuDescription& gpu, const std::string& suffix) {
  add("driver_name" + suffix, gpu.driverName);
  add("driver_version" + suffix, gpu.driverVersion);
  add("driver_date" + suffix, gpu.driverDate);
}

void EventTraceBaseTask::addNewDriver(const EventNewDriver& offered) {
  add("new_driver_name", offered.name);
  add("new_driver_url", offered.url);
  add("new_driver_md5", offered.md5);
  add("new_driver_version", offered.version);
  add("new_driver_date", offered.date);
  add("new_driver_filesize", offered.fileSize);
}
