#pragma once

#include "detectors/DetectorContext.h"

// The detector context of the running program: the process-wide switches,
// card list, coordinator, platform, launchers, configuration files and
// telemetry queue.
class CoreDetectorContext : public DetectorContext {
 public:
  bool switchOn(Switch which) override;
  std::shared_ptr<const GraphicsCardList> cardList() override;
  bool deviceInfo(const std::string& vendorId, const std::string& deviceId, GraphicsDeviceInfo& info) override;
  bool deviceInfoByVendorType(int vendorType, GraphicsDeviceInfo& info) override;
  void needUpdateDriverGpu(std::string& vendorId, std::string& deviceId) override;
  bool hasUnknownGraphicsCard() override;
  bool useDiscreteGraphicsCard() override;
  bool isNotebook() override;
  bool isMainDriverOutdated() override;
  platform::OsVersion osVersion() override;
  void renderGpu(std::string& vendorId, std::string& deviceId) override;
  platform::Platform& platform() override;
  std::uint32_t runSelfProbe(const char* flag) override;
  int runSelfChild(const std::vector<std::string>& arguments, int& exitCode) override;
  int runDaemonCommand(const std::wstring& command, int& exitCode) override;
  bool writeConfig(const ConfigKey<int>& key, int value) override;
  bool writeConfig(const ConfigKey<bool>& key, bool value) override;
  bool writeConfig(const ConfigKey<QString>& key, const QString& value) override;
  int readConfig(const ConfigKey<int>& key) override;
  bool backupEngineConfig() override;
  bool revertEngineConfig() override;
  bool isForcedFailure(const QString& name) override;
  QString storedRecordPath() override;
  void applyNvidiaSettings() override;
  void report(std::shared_ptr<EventTraceBaseTask> event) override;
  nlohmann::json gpuBugListFeatureSwitches() override;
  void runGpuBugList(bool simulate, GpuBugListHost& host) override;
  nlohmann::json gpuBugListResult() override;
  int applyNvShimRenderMode() override;
  bool systemUpdatePackMissing() override;
  bool needUpdateGraphicsCardDriver(const std::string& vendorId, const std::string& deviceId, bool needLimitDriverDate,
                                    QString& cardName, std::int32_t& updateType, std::int32_t& isWhiteList,
                                    DriverDownloadConfig& config) override;
};
