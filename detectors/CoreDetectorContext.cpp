#include "detectors/CoreDetectorContext.h"

#include "app/ProcessHelper.h"
#include "detectors/ForcedFailure.h"
#include "detectors/LumoDetectorCore.h"
#include "detectors/LumoSdkConfig.h"
#include "deviceinfo/NotebookDetection.h"
#include "drivercheck/GpuBugListMgr.h"
#include "deviceinfo/UpdateDriver.h"
#include "drivercheck/Win7PackCheck.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "settings/LumoDetectorSettings.h"
#include "telemetry/EventTraceManager.h"

bool CoreDetectorContext::switchOn(Switch which) {
  const LumoDetectorSettings& switches = LumoDetectorSettings::instance();
  switch (which) {
    case Switch::CheckLumoDevice:
      return switches.GetCheckLumoDeviceSwitch();
    case Switch::CheckLumoDeviceEx:
      return switches.GetCheckLumoDeviceExSwitch();
    case Switch::CheckCbrEncode:
      return switches.GetCheckCbrEncodeSwitch();
    case Switch::CheckQt6RenderEnv:
      return switches.GetCheckQt6RenderEnvSwitch();
    case Switch::OpenglVersionCheck:
      return switches.GetOpenglVersionCheckSwitch();
    case Switch::RevertLumoHwDetectResult:
      return switches.GetRevertLumoHwDetectResultSwitch();
    case Switch::DisableQtHwOnDriverFail:
      return switches.GetDisableQtHwOnDriverFailSwitch();
    case Switch::NvSettingDetector:
      return switches.GetNvSettingDetectorSwitch();
    case Switch::ShowNvSettingConfirm:
      return switches.GetShowNvSettingConfirmSwitch();
    case Switch::NvidiaGSyncCheck:
      return switches.GetNvidiaGSyncCheckSwitch();
    case Switch::IntelDiscreteCard:
      return switches.GetIntelDiscreteCardSwitch();
    case Switch::CheckUnknownDevice:
      return switches.GetCheckUnknownDeviceSwitch();
    case Switch::LinkCable:
      return switches.GetLinkCableSwitch();
    case Switch::CheckUpdateDriver:
      return switches.GetCheckUpdateDriverSwitch();
    case Switch::GpuBugList:
      return switches.GetCheckGpuBugListSwitch();
  }
  return false;
}

std::shared_ptr<const GraphicsCardList> CoreDetectorContext::cardList() { return UpdateDriver::instance().cardList(); }

bool CoreDetectorContext::deviceInfo(const std::string& vendorId, const std::string& deviceId,
                                     GraphicsDeviceInfo& info) {
  return UpdateDriver::instance().getDeviceInfo(vendorId, deviceId, info);
}

bool CoreDetectorContext::deviceInfoByVendorType(int vendorType, GraphicsDeviceInfo& info) {
  return UpdateDriver::instance().getDeviceInfoByVendorType(static_cast<CardVendorType>(vendorType), info);
}

void CoreDetectorContext::needUpdateDriverGpu(std::string& vendorId, std::string& deviceId) {
  LumoDetectorCore::instance()->getNeedUpdateDriverGpuInfo(vendorId, deviceId);
}

bool CoreDetectorContext::hasUnknownGraphicsCard() { return UpdateDriver::instance().hasUnknowGraphicsCard(); }

bool CoreDetectorContext::useDiscreteGraphicsCard() { return UpdateDriver::instance().IsUseDiscreteGraphicsCard(); }

bool CoreDetectorContext::isNotebook() { return em::IsNotebookByPower(); }

bool CoreDetectorContext::isMainDriverOutdated() {
  // Every mode takes the limits from the switches, so the simulated check
  // judges the driver as the full check did.
  UpdateDriver& cards = UpdateDriver::instance();
  cards.setDriverDateLimits(LumoDetectorSettings::instance().GetDriverDateLimits());
  return cards.isMainDriverOutdated();
}

platform::OsVersion CoreDetectorContext::osVersion() { return platform::current().system().osVersion(); }

void CoreDetectorContext::renderGpu(std::string& vendorId, std::string& deviceId) {
  LumoDetectorCore::instance()->getLumoRenderGpuInfo(vendorId, deviceId);
}

platform::Platform& CoreDetectorContext::platform() { return platform::current(); }

std::uint32_t CoreDetectorContext::runSelfProbe(const char* flag) { return ::runSelfProbe(flag); }

int CoreDetectorContext::runSelfChild(const std::vector<std::string>& arguments, int& exitCode) {
  return process_helper::runOwnedProcess(platform::current().system().executablePath(), arguments, exitCode);
}

int CoreDetectorContext::runDaemonCommand(const std::wstring& command, int& exitCode) {
  return process_helper::check_lumo_helper(command, exitCode);
}

bool CoreDetectorContext::writeConfig(const ConfigKey<int>& key, int value) { return ::writeConfig(key, value); }
bool CoreDetectorContext::writeConfig(const ConfigKey<bool>& key, bool value) { return ::writeConfig(key, value); }
bool CoreDetectorContext::writeConfig(const ConfigKey<QString>& key, const QString& value) {
  return ::writeConfig(key, value);
}
int CoreDetectorContext::readConfig(const ConfigKey<int>& key) { return ::readConfig(key); }

bool CoreDetectorContext::backupEngineConfig() { return backup_current_config(); }
bool CoreDetectorContext::revertEngineConfig() { return revert_detect_result(); }

bool CoreDetectorContext::isForcedFailure(const QString& name) { return forced_failure::isForcedFailure(name); }

QString CoreDetectorContext::storedRecordPath() { return LumoDetectorSettings::instance().GetEnvDetectFilePath(); }

nlohmann::json CoreDetectorContext::gpuBugListFeatureSwitches() {
  return LumoDetectorSettings::instance().GetGpuDriverBugListFeatureSwitch();
}

void CoreDetectorContext::runGpuBugList(bool simulate, GpuBugListHost& host) {
  GpuBugListMgr::instance().DoCheck(simulate, host);
}

nlohmann::json CoreDetectorContext::gpuBugListResult() { return GpuBugListMgr::instance().resultJson(); }

int CoreDetectorContext::applyNvShimRenderMode() { return LumoDetectorCore::instance()->optiNvShimRenderMode(); }

void CoreDetectorContext::applyNvidiaSettings() { LumoDetectorCore::instance()->optiNvSetting(); }

void CoreDetectorContext::report(std::shared_ptr<EventTraceBaseTask> event) {
  // Checks run on the pool: the queue takes the event through the event loop.
  EventTraceManager::instance()->addTask(std::move(event), false);
}

bool CoreDetectorContext::systemUpdatePackMissing() {
  Win7PackCheck check(platform::current());
  check.loadSwitches();
  return check.check() == 1;
}

bool CoreDetectorContext::needUpdateGraphicsCardDriver(const std::string& vendorId, const std::string& deviceId,
                                                       bool needLimitDriverDate, QString& cardName,
                                                       std::int32_t& updateType, std::int32_t& isWhiteList,
                                                       DriverDownloadConfig& config) {
  // The limits come from the switches in every mode, so the simulated check
  // and the background driver check judge a driver as the window does.
  UpdateDriver& cards = UpdateDriver::instance();
  cards.setDriverDateLimits(LumoDetectorSettings::instance().GetDriverDateLimits());
  return cards.needUpdateGraphicsCardDriver(vendorId, deviceId, needLimitDriverDate, cardName, updateType,
                                            isWhiteList, config);
}
