#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "deviceinfo/UpdateDriver.h"
#include "drivercheck/GpuBugListHost.h"
#include "telemetry/EventTraceBaseTask.h"

// A machine for the bug-list check that records what the check does to it.
class FakeBugListHost : public GpuBugListHost {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json params;
  };

  std::vector<GraphicsCardRecord> machineCards;
  platform::OsVersion os{true, 10, 0, 19045, "Windows 10.0.19045"};
  nlohmann::json switches = nlohmann::json::object();
  int daemonExitCode = -1;  // what getNvidiaUserProfile answers
  int shimAnswer = 0;       // what optiNvShimRenderMode answers
  bool writesFail = false;

  std::vector<std::string> writes;  // "<file>:<group>/<key>=<value>"
  std::vector<Event> events;
  std::vector<std::wstring> daemonCommands;
  int shimCalls = 0;
  int switchReads = 0;

  std::vector<GraphicsCardRecord> cards() override { return machineCards; }
  bool deviceInfo(const std::string& vendorId, const std::string& deviceId, GraphicsDeviceInfo& info) override {
    for (const GraphicsCardRecord& card : machineCards) {
      if (card.vendorId == vendorId && card.deviceId == deviceId) {
        UpdateDriver::fillDeviceInfo(card, info);
        return true;
      }
    }
    return false;
  }
  platform::OsVersion osVersion() override { return os; }
  nlohmann::json featureSwitches() override {
    ++switchReads;
    return switches;
  }
  bool writeConfig(const ConfigKey<QString>& key, const QString& value) override {
    return record(key.file, key.group, key.name, value.toStdString());
  }
  bool writeConfig(const ConfigKey<bool>& key, bool value) override {
    return record(key.file, key.group, key.name, value ? "true" : "false");
  }
  void report(std::shared_ptr<EventTraceBaseTask> event) override {
    events.push_back({event->name(), event->params()});
  }
  int runDaemonCommand(const std::wstring& command, int& exitCode) override {
    daemonCommands.push_back(command);
    exitCode = daemonExitCode;
    return daemonExitCode == -1 ? -1 : 0;
  }
  int optiNvShimRenderMode() override {
    ++shimCalls;
    return shimAnswer;
  }

  std::vector<Event> eventsNamed(const std::string& name) const {
    std::vector<Event> found;
    for (const Event& e : events)
      if (e.name == name) found.push_back(e);
    return found;
  }

 private:
  bool record(const char* file, const char* group, const char* name, const std::string& value) {
    if (writesFail) return false;
    writes.push_back(std::string(file ? file : "") + ":" + (group ? group : "") + "/" + name + "=" + value);
    return true;
  }
};
