#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "detectors/DetectorContext.h"
#include "deviceinfo/GraphicsDeviceInfo.h"
#include "deviceinfo/UpdateDriver.h"
#include "platform/Platform.h"
#include "telemetry/EventTraceBaseTask.h"

// A detector context whose every answer a test sets, and which records every
// child start, configuration write and event. No pacing. Safe to use from the
// pool thread while the test reads it after the chain has ended.
class FakeDetectorContext : public DetectorContext {
 public:
  struct Write {
    std::string file;   // "" for the per-user store
    std::string group;  // "" without group
    std::string key;
    std::string value;  // ints as decimal, bools as "true"/"false"
  };
  struct DaemonAnswer {
    int status = 0;     // 0 finished, -1 not started, -2 timed out
    int exitCode = 1;
  };

  std::mutex mutex;
  std::map<Switch, bool> switches;  // missing: on
  GraphicsCardList cards;
  platform::OsVersion os{true, 10, 0, 19045, "Windows 10.0.19045"};
  std::string renderVendorId, renderDeviceId;
  std::string updateVendorId, updateDeviceId;  // what needUpdateDriverGpu answers; empty: unchanged
  bool mainDriverOutdated = false;
  QStringList knownVendors{"8086", "1002", "10DE", "1ED5"};
  bool discreteInUse = true;
  bool notebook = false;
  std::map<std::string, DaemonAnswer> childAnswers;  // arguments joined by ' ' -> answer; missing: exit 0
  int nvidiaSettingsApplied = 0;
  nlohmann::json bugListFeatureSwitches = nlohmann::json::object();
  std::function<void(bool, GpuBugListHost&)> bugList;
  std::vector<bool> bugListRuns;  // the simulate flag of each evaluation
  nlohmann::json bugListResult = nlohmann::json::object();
  int nvShimApplied = 0;
  int nvShimAnswer = 0;
  std::map<std::string, std::uint32_t> probeCodes;  // flag -> exit code; missing: 0
  std::map<std::string, DaemonAnswer> daemonAnswers;  // command -> answer; missing: defaultDaemonAnswer
  DaemonAnswer defaultDaemonAnswer;
  std::map<std::string, int> intValues;  // "file/group/key" -> value for readConfig
  std::set<QString> forcedFailures;
  QString recordPath;
  bool writesFail = false;
  platform::Platform* platformOverride = nullptr;
  // The driver-update decision: what it answers and the calls it got.
  bool updatePackMissing = false;
  bool driverUpdateNeeded = false;
  QString updateCardName;
  std::int32_t updateType = 1;
  std::int32_t updateFromWhiteList = 0;
  DriverDownloadConfig updateConfig;
  std::vector<std::string> driverUpdateQuestions;  // "vendor device needLimitDriverDate"

  std::vector<std::string> probesRun;  // probe flags and self-child arguments joined by ' ' 
  std::vector<std::string> daemonCommands;
  std::vector<Write> writes;
  int backups = 0;
  int reverts = 0;
  std::vector<std::shared_ptr<EventTraceBaseTask>> events;

  bool switchOn(Switch which) override {
    std::lock_guard lock(mutex);
    auto found = switches.find(which);
    return found == switches.end() || found->second;
  }
  std::shared_ptr<const GraphicsCardList> cardList() override {
    std::lock_guard lock(mutex);
    return std::make_shared<const GraphicsCardList>(cards);
  }
  bool deviceInfo(const std::string& vendorId, const std::string& deviceId, GraphicsDeviceInfo& info) override {
    std::lock_guard lock(mutex);
    for (const GraphicsCardRecord& card : cards.cards) {
      if (QString::fromStdString(card.vendorId).compare(QString::fromStdString(vendorId), Qt::CaseInsensitive) ||
          QString::fromStdString(card.deviceId).compare(QString::fromStdString(deviceId), Qt::CaseInsensitive))
        continue;
      fill(card, info);
      return true;
    }
    return false;
  }
  bool deviceInfoByVendorType(int vendorType, GraphicsDeviceInfo& info) override {
    std::lock_guard lock(mutex);
    for (const GraphicsCardRecord& card : cards.cards) {
      if (static_cast<int>(card.vendorType) != vendorType) continue;
      fill(card, info);
      return true;
    }
    return false;
  }
  void needUpdateDriverGpu(std::string& vendorId, std::string& deviceId) override {
    std::lock_guard lock(mutex);
    if (updateVendorId.empty()) return;
    vendorId = updateVendorId;
    deviceId = updateDeviceId;
  }
  bool hasUnknownGraphicsCard() override {
    std::lock_guard lock(mutex);
    const GraphicsCardRecord* primary = cards.primary();
    return primary && !knownVendors.contains(QString::fromStdString(primary->vendorId), Qt::CaseInsensitive);
  }
  bool useDiscreteGraphicsCard() override { return discreteInUse; }
  bool isNotebook() override { return notebook; }
  bool isMainDriverOutdated() override { return mainDriverOutdated; }
  platform::OsVersion osVersion() override { return os; }
  void renderGpu(std::string& vendorId, std::string& deviceId) override {
    vendorId = renderVendorId;
    deviceId = renderDeviceId;
  }
  platform::Platform& platform() override { return platformOverride ? *platformOverride : platform::current(); }

  std::uint32_t runSelfProbe(const char* flag) override {
    std::lock_guard lock(mutex);
    probesRun.emplace_back(flag);
    auto found = probeCodes.find(flag);
    return found == probeCodes.end() ? 0 : found->second;
  }
  int runSelfChild(const std::vector<std::string>& arguments, int& exitCode) override {
    std::lock_guard lock(mutex);
    std::string joined;
    for (const std::string& argument : arguments) joined += (joined.empty() ? "" : " ") + argument;
    probesRun.push_back(joined);
    auto found = childAnswers.find(joined);
    const DaemonAnswer answer = found == childAnswers.end() ? DaemonAnswer{0, 0} : found->second;
    exitCode = answer.status == 0 ? answer.exitCode : -1;
    return answer.status;
  }
  int runDaemonCommand(const std::wstring& command, int& exitCode) override {
    std::lock_guard lock(mutex);
    const std::string text = QString::fromStdWString(command).toStdString();
    daemonCommands.push_back(text);
    auto found = daemonAnswers.find(text);
    const DaemonAnswer answer = found == daemonAnswers.end() ? defaultDaemonAnswer : found->second;
    exitCode = answer.status == 0 ? answer.exitCode : -1;
    return answer.status;
  }

  bool writeConfig(const ConfigKey<int>& key, int value) override { return record(key, std::to_string(value)); }
  bool writeConfig(const ConfigKey<bool>& key, bool value) override { return record(key, value ? "true" : "false"); }
  bool writeConfig(const ConfigKey<QString>& key, const QString& value) override {
    return record(key, value.toStdString());
  }
  int readConfig(const ConfigKey<int>& key) override {
    std::lock_guard lock(mutex);
    auto found = intValues.find(path(key));
    return found == intValues.end() ? key.defaultValue : found->second;
  }
  bool backupEngineConfig() override {
    std::lock_guard lock(mutex);
    ++backups;
    return !writesFail;
  }
  bool revertEngineConfig() override {
    std::lock_guard lock(mutex);
    ++reverts;
    return !writesFail;
  }
  bool isForcedFailure(const QString& name) override {
    std::lock_guard lock(mutex);
    return forcedFailures.count(name) != 0;
  }
  QString storedRecordPath() override { return recordPath; }
  void applyNvidiaSettings() override {
    std::lock_guard lock(mutex);
    ++nvidiaSettingsApplied;
  }
  void report(std::shared_ptr<EventTraceBaseTask> event) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::chrono::milliseconds pacing() override { return std::chrono::milliseconds(0); }
  bool systemUpdatePackMissing() override { return updatePackMissing; }
  bool needUpdateGraphicsCardDriver(const std::string& vendorId, const std::string& deviceId, bool needLimitDriverDate,
                                    QString& cardName, std::int32_t& type, std::int32_t& isWhiteList,
                                    DriverDownloadConfig& config) override {
    std::lock_guard lock(mutex);
    driverUpdateQuestions.push_back(vendorId + " " + deviceId + " " + (needLimitDriverDate ? "1" : "0"));
    if (!driverUpdateNeeded) return false;
    cardName = updateCardName;
    type = updateType;
    isWhiteList = updateFromWhiteList;
    config = updateConfig;
    return true;
  }
  nlohmann::json gpuBugListFeatureSwitches() override {
    std::lock_guard lock(mutex);
    return bugListFeatureSwitches;
  }
  // The bug list is evaluated by `bugList` when a test sets one; the runs are counted.
  void runGpuBugList(bool simulate, GpuBugListHost& host) override {
    std::function<void(bool, GpuBugListHost&)> run;
    {
      std::lock_guard lock(mutex);
      bugListRuns.push_back(simulate);
      run = bugList;
    }
    if (run) run(simulate, host);
  }
  nlohmann::json gpuBugListResult() override {
    std::lock_guard lock(mutex);
    return bugListResult;
  }
  int applyNvShimRenderMode() override {
    std::lock_guard lock(mutex);
    ++nvShimApplied;
    return nvShimAnswer;
  }

  // The events of one name, in order.
  std::vector<std::shared_ptr<EventTraceBaseTask>> eventsNamed(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<EventTraceBaseTask>> found;
    for (const auto& event : events)
      if (event->name() == name) found.push_back(event);
    return found;
  }
  // The last value written to "file/group/key", or nullptr-like empty optional.
  const Write* lastWrite(const std::string& file, const std::string& group, const std::string& key) {
    std::lock_guard lock(mutex);
    for (auto it = writes.rbegin(); it != writes.rend(); ++it)
      if (it->file == file && it->group == group && it->key == key) return &*it;
    return nullptr;
  }

 private:
  template <class T>
  static std::string path(const ConfigKey<T>& key) {
    return std::string(key.file ? key.file : "") + "/" + (key.group ? key.group : "") + "/" + key.name;
  }
  template <class T>
  bool record(const ConfigKey<T>& key, std::string value) {
    std::lock_guard lock(mutex);
    writes.push_back({key.file ? key.file : "", key.group ? key.group : "", key.name, std::move(value)});
    return !writesFail;
  }
  static void fill(const GraphicsCardRecord& card, GraphicsDeviceInfo& info) { UpdateDriver::fillDeviceInfo(card, info); }
};

// The writes as "file/group/key=value", and the daemon commands, each joined by blanks.
inline std::string writesText(FakeDetectorContext& context) {
  std::string text;
  for (const auto& w : context.writes) {
    if (!text.empty()) text += ' ';
    text += w.file + "/" + w.group + "/" + w.key + "=" + w.value;
  }
  return text;
}

inline std::string commandsText(FakeDetectorContext& context) {
  std::string text;
  for (const auto& c : context.daemonCommands) text += (text.empty() ? "" : " ") + c;
  return text;
}
