#pragma once

#include <QString>

#include "detectors/ConfigKey.h"

// Every file in the host's configuration folder that LumoDetector reads or
// writes, and every fixed key in them. Keys that have no stated
// default read as 0, false or the empty text when missing.
namespace config_files {

// The video-editing engine's configuration and its backup.
inline constexpr char kLumoSdk[] = "lumosdk.ini";
inline constexpr char kLumoSdkBackup[] = "lumosdk_detect_backup.ini";
inline constexpr char kLumoSdkSettingsGroup[] = "settings";
// The host's global switches (no extension) and common settings.
inline constexpr char kGlobalSetting[] = "globalSetting";
inline constexpr char kCommonSetting[] = "commonSetting.ini";
// Records of the last full and the last simulated check.
inline constexpr char kEnvDetect[] = "EnvDetect.json";
inline constexpr char kEnvDetectSimulate[] = "EnvDetectSimulate.json";
// Read-only test switches.
inline constexpr char kBuriedPointLogCfg[] = "buriedPointLogCfg";

// lumosdk.ini, group "settings".
inline constexpr ConfigKey<int> kSkipCheckFlag{kLumoSdk, kLumoSdkSettingsGroup, "skip_check_flag", 0};
inline constexpr ConfigKey<int> kSkipCheckEncoderFlag{kLumoSdk, kLumoSdkSettingsGroup, "skip_check_encoder_flag", 0};
inline const ConfigKey<QString> kBugListAngleDevice{kLumoSdk, kLumoSdkSettingsGroup, "angle_device", QString()};
// lumosdk.ini without group: a separate key of the same name, the renderer's
// Direct3D device preference.
inline const ConfigKey<QString> kRenderAngleDevice{kLumoSdk, nullptr, "angle_device", QString()};

// globalSetting, all without group.
inline constexpr ConfigKey<bool> kHardwareRenderEnable{kGlobalSetting, nullptr, "hardwareRenderEnable", false};
inline constexpr ConfigKey<bool> kHardwareRenderForbid{kGlobalSetting, nullptr, "hardwareRenderForbid", false};
inline const ConfigKey<QString> kQt6RenderEngine{kGlobalSetting, nullptr, "qt6RenderEngine", QString()};
inline constexpr ConfigKey<bool> kQt6RenderD3dNoFlip{kGlobalSetting, nullptr, "qt6Render_d3d_no_flip", false};
inline constexpr ConfigKey<bool> kHardwareEncodeEnable{kGlobalSetting, nullptr, "hardwareEncodeEnable", false};
inline constexpr ConfigKey<bool> kHardwareDecodeEnable{kGlobalSetting, nullptr, "hardwareDecodeEnable", false};
inline constexpr ConfigKey<int> kDefaultEnableCbr{kGlobalSetting, nullptr, "default_enable_cbr", 0};
// The last tip stage the user answered, kept beside the switches.
inline const ConfigKey<QString> kCheckStage{kGlobalSetting, nullptr, "checkStage", QString()};
inline constexpr ConfigKey<int> kForbidCheckGsync{kGlobalSetting, nullptr, "forbidCheckGsync", 0};
// A shared-runtime switch, copied from the remote settings at each refresh.
inline constexpr ConfigKey<int> kCheckQmlcGrayOn{kGlobalSetting, nullptr, "check_qmlc_gray_on", 0};

// globalSetting key of one Intel card: "<vendor id>_<device id>" in lower case.
inline QString intelCardKey(const QString& vendorId, const QString& deviceId) {
  return (vendorId + QLatin1Char('_') + deviceId).toLower();
}
// Its value: the card's kind by card type (0 integrated, 1 discrete), empty when unknown.
inline QString intelCardKind(int cardType) {
  if (cardType == 0) return QStringLiteral("integrated");
  if (cardType == 1) return QStringLiteral("discrete");
  return QString();
}

// commonSetting.ini, without group.
inline const ConfigKey<QString> kOpenglVersion{kCommonSetting, nullptr, "opengl_version", QString()};
inline const ConfigKey<QString> kNvDriverBranchVersion{kCommonSetting, nullptr, "nv_driver_branch_version", QString()};

// The per-user Settings store, without group.
inline constexpr ConfigKey<int> kNeedRecheck{nullptr, nullptr, "need_recheck", 0};
inline const ConfigKey<QString> kLastCheckedVersion{nullptr, nullptr, "last_checked_version", QString()};
// The driver tips are ended for good ("Don't remind me again").
inline constexpr ConfigKey<bool> kNotCheckDriverAnyMore{nullptr, nullptr, "notCheckDriverAnyMore", false};
// 0 once the window has gone through its quit path.
inline constexpr ConfigKey<int> kDetectorRunning{nullptr, nullptr, "detector", 0};
// Shared-runtime switches, copied under their full remote keys at each settings refresh.
inline constexpr ConfigKey<int> kZadizuv{nullptr, nullptr, "feature_gray_config.zadizuv", 1};
inline constexpr ConfigKey<int> kLogMode{nullptr, nullptr, "feature_gray_config.logmode", 0};

}  // namespace config_files
