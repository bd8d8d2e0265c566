#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <nlohmann/json.hpp>

// The remote feature switches of the detector, each with its built-in
// default. Every call reads the settings service again (nothing is cached
// here) and, for most switches, logs the value it read. It has no signals or
// slots, so it needs no meta-object of its own.
class LumoDetectorSettings : public QObject {
 public:
  // One driver date limit as handed to the driver-update rules; an
  // unparsable date reads as 0-0-0.
  struct DriverDateLimit {
    int index = 0;  // 0 general, 1 NVIDIA, 2 AMD, 3 Intel, 4 Qt hardware rendering
    int year = 0;
    int month = 0;
    int day = 0;
  };

  // Shared-runtime switches, read and logged together.
  struct RuntimeGuardSwitches {
    bool reduceThreadCrash = true;
    bool reduceEventloopCrash = true;
    bool qtLogFilter = true;
  };

  // Created on first use, never destroyed.
  static LumoDetectorSettings& instance();

  // Detector and flow switches (on/off).
  bool CanQuitOnLoading() const;
  bool GetCheckCbrEncodeSwitch() const;
  bool GetCheckGpuBugListSwitch() const;
  bool GpuBugListSwitch() const;
  bool GetCheckQt6RenderEnvSwitch() const;
  bool GetCheckUnknownDeviceSwitch() const;
  bool GetCheckUpdateDriverSwitch() const;
  bool GetCheckLumoDeviceExSwitch() const;
  bool GetCheckLumoDeviceSwitch() const;
  bool GetEnvDetectorSwitch() const;
  bool GetIntelDiscreteCardSwitch() const;
  bool GetLinkCableSwitch() const;
  bool GetNvSettingDetectorSwitch() const;
  bool GetNvidiaGSyncCheckSwitch() const;
  bool GetOpenglVersionCheckSwitch() const;
  bool GetShowNvSettingConfirmSwitch() const;
  bool IsUseFileLoaderEx() const;
  bool NeedCheckDriverMd5() const;
  int GetDriverDownloadTimeoutSecond() const;

  // Package storage host name, and the bug-list address built on it.
  QString GetTosDomain() const;
  QString GetGpuDriverBugListUrl() const;
  // Member field of region.vendorKey in "driver_url_host_area_config", names
  // matched ignoring case; empty when any argument is empty or it is missing.
  QString GetDriverUrlConfigValue(const QString& vendorKey, const QString& region, const QString& field) const;

  // Result files in the host's configuration folder.
  QString GetEnvDetectFilePath() const;
  QString GetEnvDetectSimulateFilePath() const;

  // Driver maintenance.
  QString GetWin7NeedCheckVersion() const;
  QString GetWin7NeedPackList() const;
  std::array<DriverDateLimit, 5> GetDriverDateLimits() const;
  QString GetDriverConfigLimitDate() const;  // reported with the driver-limit event
  int GetDownloadDriverRetryCount() const;
  int GetUnzipDriverRetryCount() const;
  int GetInstallDriverNeedSpace() const;            // gigabytes, download disk
  int GetInstallDriverSystemDiskNeedSpace() const;  // gigabytes, system disk
  bool IsInstallDriverTipCancelBtnVisible() const;
  bool IsInstallDriverCloseBtnDisable() const;
  bool GetUpdateDriverShowTipPageSwitch() const;
  // vendorName is "NVIDIA", "AMD" or "Intel".
  QString GetUpdateDriverType(const QString& vendorName) const;
  QString GetDriverFilterList() const;
  QString GetDriverExcludeList() const;

  // Card classification (";"-separated PCI vendor ids).
  QString GetDiscreteCardVendorList() const;
  QString GetKnownCardVendorList() const;

  // Detector behaviour.
  bool GetVideoDriverCheckSwitch() const;  // same key as GetEnvDetectorSwitch, read for the background task
  bool GetRevertLumoHwDetectResultSwitch() const;
  bool GetDisableQtHwOnDriverFailSwitch() const;
  nlohmann::json GetGpuDriverBugListFeatureSwitch() const;

  // Settings request and shared runtime.
  bool GetEnableDeviceInfoSettingsParam() const;
  bool GetUseCacheCookie() const;
  int GetZadizuv() const;
  int GetLogMode() const;
  int GetCheckQmlcGrayOn() const;
  RuntimeGuardSwitches GetRuntimeGuardSwitches() const;

 private:
  LumoDetectorSettings() = default;
  Q_DISABLE_COPY_MOVE(LumoDetectorSettings)
};
