#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "detectors/ConfigKey.h"
#include "deviceinfo/GraphicsCardRecord.h"
#include "deviceinfo/GraphicsDeviceInfo.h"
#include "platform/SystemInfo.h"

class EventTraceBaseTask;

// What the bug-list check needs from the program around it. The detector in
// the chain implements it over its context and the coordinator; tests plug in
// a fake. Called on the thread that runs the check.
class GpuBugListHost {
 public:
  virtual ~GpuBugListHost() = default;

  // The PCI display cards in list order, each with its installed driver.
  virtual std::vector<GraphicsCardRecord> cards() = 0;
  // The card with these IDs and its driver; false when there is none.
  virtual bool deviceInfo(const std::string& vendorId, const std::string& deviceId, GraphicsDeviceInfo& info) = 0;
  virtual platform::OsVersion osVersion() = 0;
  // The feature switch object (feature name -> "open", "close", "force_open", "none").
  virtual nlohmann::json featureSwitches() = 0;

  virtual bool writeConfig(const ConfigKey<QString>& key, const QString& value) = 0;
  virtual bool writeConfig(const ConfigKey<bool>& key, bool value) = 0;
  virtual void report(std::shared_ptr<EventTraceBaseTask> event) = 0;

  // The host's daemon with one command: 0 finished (exitCode set), -1 not
  // started, -2 timed out (exitCode -1).
  virtual int runDaemonCommand(const std::wstring& command, int& exitCode) = 0;
  // Switches the host's NVIDIA profile to the integrated shim render mode;
  // the daemon's exit code.
  virtual int optiNvShimRenderMode() = 0;
};
