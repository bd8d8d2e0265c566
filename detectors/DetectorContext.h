#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "detectors/ConfigKey.h"
#include "platform/SystemInfo.h"

class EventTraceBaseTask;
class GpuBugListHost;
struct DriverDownloadConfig;
struct GraphicsCardList;
struct GraphicsDeviceInfo;
namespace platform {
class Platform;
}

// Everything a detector reaches outside itself: switches, the card list, the
// machine, child processes, configuration files and telemetry. The
// coordinator builds the real one over the process-wide objects; a test can
// hand a chain a fake instead. Detectors call it from the pool thread.
class DetectorContext {
 public:
  // Remote feature switches the detectors read.
  enum class Switch {
    CheckLumoDevice,           // GetCheckLumoDeviceSwitch
    CheckLumoDeviceEx,         // GetCheckLumoDeviceExSwitch
    CheckCbrEncode,            // GetCheckCbrEncodeSwitch
    CheckQt6RenderEnv,         // GetCheckQt6RenderEnvSwitch
    OpenglVersionCheck,        // GetOpenglVersionCheckSwitch
    RevertLumoHwDetectResult,  // "feature_gray_config.revertLumoHwDetectResult"
    DisableQtHwOnDriverFail,   // "feature_gray_config.checkDirverFail_disable_qt_hw_switch"
    NvSettingDetector,         // GetNvSettingDetectorSwitch
    ShowNvSettingConfirm,      // GetShowNvSettingConfirmSwitch
    NvidiaGSyncCheck,          // GetNvidiaGSyncCheckSwitch
    IntelDiscreteCard,         // GetIntelDiscreteCardSwitch
    CheckUnknownDevice,        // GetCheckUnknownDeviceSwitch
    LinkCable,                 // GetLinkCableSwitch
    CheckUpdateDriver,         // GetCheckUpdateDriverSwitch
    GpuBugList,                // GetCheckGpuBugListSwitch
  };

  virtual ~DetectorContext() = default;

  virtual bool switchOn(Switch which) = 0;

  // One snapshot of the display cards per question, never null.
  virtual std::shared_ptr<const GraphicsCardList> cardList() = 0;
  // The card with these IDs (hexadecimal text, any case); false when there is none.
  virtual bool deviceInfo(const std::string& vendorId, const std::string& deviceId, GraphicsDeviceInfo& info) = 0;
  // The first card of a vendor type (CardVendorType value); false when there is none.
  virtual bool deviceInfoByVendorType(int vendorType, GraphicsDeviceInfo& info) = 0;
  // The GPU whose driver the driver-update check looks at; left unchanged
  // when no candidate needs an update.
  virtual void needUpdateDriverGpu(std::string& vendorId, std::string& deviceId) = 0;
  // The primary card's vendor is outside the known vendor list.
  virtual bool hasUnknownGraphicsCard() = 0;
  // The primary card is the discrete one (or the only card).
  virtual bool useDiscreteGraphicsCard() = 0;
  // The machine is a notebook (battery, else chassis).
  virtual bool isNotebook() = 0;
  // The primary card's driver is older than the driver-date limit for hardware rendering.
  virtual bool isMainDriverOutdated() = 0;
  virtual platform::OsVersion osVersion() = 0;
  // The adapter the engine renders on, as lower-case hexadecimal text; both
  // empty when the engine could not tell.
  virtual void renderGpu(std::string& vendorId, std::string& deviceId) = 0;
  // The platform that loads the engine library.
  virtual platform::Platform& platform() = 0;

  // This executable in a probe mode: the child's exit code, 0 when it could
  // not start or had to be ended after 10 s.
  virtual std::uint32_t runSelfProbe(const char* flag) = 0;
  // This executable with these arguments, hidden: 0 finished (exitCode set),
  // -1 not started, -2 ended after 10 s (exitCode -1). The child is ended
  // when this process quits.
  virtual int runSelfChild(const std::vector<std::string>& arguments, int& exitCode) = 0;
  // The host's daemon with one command: 0 finished (exitCode set), -1 not
  // started, -2 timed out (exitCode -1).
  virtual int runDaemonCommand(const std::wstring& command, int& exitCode) = 0;

  // Configuration files of the host; writes are synced and return false when
  // the file could not be written.
  virtual bool writeConfig(const ConfigKey<int>& key, int value) = 0;
  virtual bool writeConfig(const ConfigKey<bool>& key, bool value) = 0;
  virtual bool writeConfig(const ConfigKey<QString>& key, const QString& value) = 0;
  virtual int readConfig(const ConfigKey<int>& key) = 0;
  // The engine configuration's backup and its revert.
  virtual bool backupEngineConfig() = 0;
  virtual bool revertEngineConfig() = 0;
  // A test switch of "buriedPointLogCfg" forces this check to fail.
  virtual bool isForcedFailure(const QString& name) = 0;
  // EnvDetect.json, the record a simulated check compares with.
  virtual QString storedRecordPath() = 0;

  // Puts the NVIDIA driver settings the host needs back to their normal values.
  virtual void applyNvidiaSettings() = 0;

  // The system update packages drivers need are missing on this Windows version.
  virtual bool systemUpdatePackMissing() = 0;
  // The driver-update decision for one card, with the date limits of the
  // remote switches; fills the offer when an update is needed.
  virtual bool needUpdateGraphicsCardDriver(const std::string& vendorId, const std::string& deviceId,
                                            bool needLimitDriverDate, QString& cardName, std::int32_t& updateType,
                                            std::int32_t& isWhiteList, DriverDownloadConfig& config) = 0;

  // The GPU driver bug list: the remote switch of each feature, one evaluation
  // over the host (after the list's download, bounded), and the result object
  // of the evaluations so far ({} before any).
  virtual nlohmann::json gpuBugListFeatureSwitches() = 0;
  virtual void runGpuBugList(bool simulate, GpuBugListHost& host) = 0;
  virtual nlohmann::json gpuBugListResult() = 0;
  // The host's NVIDIA profile on the integrated GPU; the daemon's exit code.
  virtual int applyNvShimRenderMode() = 0;

  // Telemetry; events from pool threads travel through the event loop.
  virtual void report(std::shared_ptr<EventTraceBaseTask> event) = 0;

  // The pause before each check, so a chain does not hammer a weak machine.
  virtual std::chrono::milliseconds pacing() { return std::chrono::milliseconds(1000); }
};
