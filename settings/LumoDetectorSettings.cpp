#include "settings/LumoDetectorSettings.h"

#include <QDate>
#include <string>

#include "platform/LumoConfig.h"
#include "settings/SettingsReaders.h"
#include "system_wrappers/TraceLog.h"

namespace {

using Json = nlohmann::json;

std::string key(const char* name) { return std::string("feature_gray_config.") + name; }

// The detector's own switches follow the start kind of the process; the
// switches shared with other readers do not.
int switchInt(const char* name, int defaultValue) {
  return getSettingsIntValue(key(name), defaultValue, isStartedWithoutArguments(), false, false);
}

int sharedInt(const char* name, int defaultValue) {
  return getSettingsIntValue(key(name), defaultValue, false, false, true);
}

QString sharedString(const char* name, const char* defaultValue) {
  return QString::fromStdString(getSettingsStringValue(key(name), defaultValue, false, false, true));
}

// First member whose name equals `name` ignoring case, in the object's key order.
const Json* memberIgnoringCase(const Json& object, const QString& name) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (QString::fromStdString(it.key()).compare(name, Qt::CaseInsensitive) == 0) return &it.value();
  }
  return nullptr;
}

const char* openedOrClosed(bool on) { return on ? "opened." : "closed."; }

}  // namespace

LumoDetectorSettings& LumoDetectorSettings::instance() {
  static LumoDetectorSettings* settings = new LumoDetectorSettings();
  return *settings;
}

bool LumoDetectorSettings::CanQuitOnLoading() const {
  const int value = switchInt("can_quit_on_loading", 1);
  LUMO_INFO("can_quit : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GetCheckCbrEncodeSwitch() const {
  const int value = switchInt("check_cbr_encode_switch", 0);
  LUMO_INFO("check cbr encode switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GetCheckGpuBugListSwitch() const {
  const int value = switchInt("gpu_driver_bug_list_switch", 0);
  LUMO_INFO("check gpu bug list switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GpuBugListSwitch() const {
  const int value = switchInt("gpu_driver_bug_list_switch", 0);
  LUMO_INFO("gpu_bug_list_switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GetCheckQt6RenderEnvSwitch() const {
  const int value = switchInt("checkQt6RenderEnvSwitch", 0);
  LUMO_INFO("check qt render env switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GetCheckUnknownDeviceSwitch() const {
  const int value = switchInt("checkUnknowDeviceSwitch", 0);
  LUMO_INFO("check unknown device switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GetCheckUpdateDriverSwitch() const {
  const int value = switchInt("checkUpdateDriverSwitch", 0);
  LUMO_INFO("check update driver switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GetCheckLumoDeviceExSwitch() const {
  const int value = switchInt("checkLumoHwSwitch", 0);
  LUMO_INFO("check lumo hw ex device switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GetCheckLumoDeviceSwitch() const {
  const int value = switchInt("checkLumoDectorSwitch", 0);
  LUMO_INFO("check lumo hw device switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GetEnvDetectorSwitch() const {
  const int value = switchInt("checkVideoDriverSwitch265", 0);
  LUMO_INFO("check env detector switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GetIntelDiscreteCardSwitch() const {
  const int value = switchInt("checkIntelDiscreteCardSwitch", 0);
  LUMO_INFO("check intel discrete switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GetLinkCableSwitch() const {
  const int value = switchInt("checkLinkCableSwitch", 0);
  LUMO_INFO("check link cable switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GetNvSettingDetectorSwitch() const {
  const int value = switchInt("checkNvSettingSwitch", 0);
  LUMO_INFO("check nv setting detector switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GetNvidiaGSyncCheckSwitch() const {
  const int value = switchInt("checkNvidiaGSyncSwitch", 0);
  LUMO_INFO("check G-Sync switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GetOpenglVersionCheckSwitch() const {
  const int value = switchInt("checkOpenglVersionSwitch", 0);
  LUMO_INFO("check opengl version switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::GetShowNvSettingConfirmSwitch() const {
  const int value = switchInt("show_nvsetting_confirm_switch", 1);
  LUMO_INFO("show nv setting confirm switch : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::IsUseFileLoaderEx() const {
  const int value = switchInt("download_driver_use_fileloader_EX", 0);
  LUMO_INFO("use_fileloader_ex : %d", value);
  return value != 0;
}

bool LumoDetectorSettings::NeedCheckDriverMd5() const {
  return switchInt("download_driver_need_check_md5", 0) != 0;
}

int LumoDetectorSettings::GetDriverDownloadTimeoutSecond() const {
  const int value = switchInt("check_download_driver_timeout_second", 1200);
  LUMO_INFO("download_timeout_seconds : %d", value);
  return value;
}

QString LumoDetectorSettings::GetTosDomain() const {
  const std::string domain = getSettingsStringValue(key("tos_domain"), LumoConfig::host::PACKAGE_STORAGE_DOMAIN(),
                                                    isStartedWithoutArguments(), false, false);
  LUMO_INFO("cur domain:%s", domain.c_str());
  return QString::fromStdString(domain);
}

QString LumoDetectorSettings::GetGpuDriverBugListUrl() const {
  const QString composed =
      "https://" + GetTosDomain() + "/" + "obj/nimbo-packages/driver/gpu_driver_bug_list.json";
  const std::string url = getSettingsStringValue(key("gpu_driver_bug_list_url"), composed.toStdString(),
                                                 isStartedWithoutArguments(), false, false);
  return url.empty() ? composed : QString::fromStdString(url);
}

QString LumoDetectorSettings::GetDriverUrlConfigValue(const QString& vendorKey, const QString& region,
                                                      const QString& field) const {
  if (vendorKey.isEmpty() || region.isEmpty() || field.isEmpty()) return {};
  const Json config =
      getSettingsJsonObject(key("driver_url_host_area_config"), isStartedWithoutArguments(), false, false);

  const Json* area = memberIgnoringCase(config, region);
  if (!area) {
    LUMO_ERROR("no area : %s", region.toUtf8().constData());
    return {};
  }
  if (!area->is_object()) {
    LUMO_ERROR("not object");
    return {};
  }
  const Json* vendor = memberIgnoringCase(*area, vendorKey);
  if (!vendor || !vendor->is_object()) {
    LUMO_ERROR("not object");
    return {};
  }
  const Json* value = memberIgnoringCase(*vendor, field);
  if (!value || !value->is_string()) {
    LUMO_ERROR("area value not string");
    return {};
  }
  return QString::fromStdString(value->get<std::string>());
}

QString LumoDetectorSettings::GetEnvDetectFilePath() const {
  return LumoConfig::path::getConfigPath() + "/EnvDetect.json";
}

QString LumoDetectorSettings::GetEnvDetectSimulateFilePath() const {
  return LumoConfig::path::getConfigPath() + "/EnvDetectSimulate.json";
}

QString LumoDetectorSettings::GetWin7NeedCheckVersion() const {
  const QString versions = sharedString("win7_need_check_version", "6.1.7600;6.1.7601");
  LUMO_INFO("os_version : %s", versions.toUtf8().constData());
  return versions;
}

QString LumoDetectorSettings::GetWin7NeedPackList() const {
  return sharedString("win7_need_pack_list", "KB4532945;KB4474419");
}

std::array<LumoDetectorSettings::DriverDateLimit, 5> LumoDetectorSettings::GetDriverDateLimits() const {
  static constexpr struct {
    const char* name;
    const char* defaultDate;
  } kLimits[5] = {
      {"videoDriverDateLimit", "2019-01-01"},
      {"videoDriverDateLimitNvidia", "2019-01-01"},
      {"videoDriverDateLimitAmd", "2019-01-01"},
      {"videoDriverDateLimitIntel", "2019-01-01"},
      {"disable_qt_hw_driverDateLimit", "2016-01-01"},
  };
  std::array<DriverDateLimit, 5> limits;
  for (int i = 0; i < 5; ++i) {
    // An invalid QDate answers 0 for year, month and day.
    const QDate date = QDate::fromString(sharedString(kLimits[i].name, kLimits[i].defaultDate), Qt::ISODate);
    limits[i] = {i, date.year(), date.month(), date.day()};
  }
  return limits;
}

QString LumoDetectorSettings::GetDriverConfigLimitDate() const {
  return sharedString("videoDriverDateLimit", "2018-01-01");
}

int LumoDetectorSettings::GetDownloadDriverRetryCount() const {
  return sharedInt("check_download_driver_retry_count", 3);
}

int LumoDetectorSettings::GetUnzipDriverRetryCount() const { return sharedInt("check_unzip_driver_retry_count", 3); }

int LumoDetectorSettings::GetInstallDriverNeedSpace() const { return sharedInt("install_driver_need_space", 5); }

int LumoDetectorSettings::GetInstallDriverSystemDiskNeedSpace() const {
  return sharedInt("install_driver_system_disk_need_space", 3);
}

bool LumoDetectorSettings::IsInstallDriverTipCancelBtnVisible() const {
  return sharedInt("installDriver_tip_cancel_btn_visible", 0) != 0;
}

bool LumoDetectorSettings::IsInstallDriverCloseBtnDisable() const {
  return sharedInt("installDriver_close_btn_disable", 0) != 0;
}

bool LumoDetectorSettings::GetUpdateDriverShowTipPageSwitch() const {
  return sharedInt("update_driver_show_tip_page_switch", 0) != 0;
}

QString LumoDetectorSettings::GetUpdateDriverType(const QString& vendorName) const {
  const std::string name = "update_driver_type_" + vendorName.toStdString();
  return sharedString(name.c_str(), "jump_vendor_download_page");
}

QString LumoDetectorSettings::GetDriverFilterList() const {
  return sharedString("driver_filter_list",
                      "whql;international.exe;international.zip;amd;igfx;radeon;15.33.53.5161;15.36.5180;"
                      "15.40.5171;15.45.5174;15.40.45.5126");
}

QString LumoDetectorSettings::GetDriverExcludeList() const { return sharedString("driver_exclude_list", ""); }

QString LumoDetectorSettings::GetDiscreteCardVendorList() const {
  return sharedString("discrete_card_vendor_list", "1002;10DE;1ED5");
}

QString LumoDetectorSettings::GetKnownCardVendorList() const {
  return sharedString("known_card_vendor_list", "8086;1002;10DE;1ED5");
}

bool LumoDetectorSettings::GetVideoDriverCheckSwitch() const {
  return sharedInt("checkVideoDriverSwitch265", 0) != 0;
}

bool LumoDetectorSettings::GetRevertLumoHwDetectResultSwitch() const {
  return switchInt("revertLumoHwDetectResult", 0) != 0;
}

bool LumoDetectorSettings::GetDisableQtHwOnDriverFailSwitch() const {
  const int value = switchInt("checkDirverFail_disable_qt_hw_switch", 0);
  LUMO_INFO("disble_qt_hw_switch:%d", value);
  return value != 0;
}

nlohmann::json LumoDetectorSettings::GetGpuDriverBugListFeatureSwitch() const {
  return getSettingsJsonObject(key("gpu_driver_bug_list_feature_switch"), isStartedWithoutArguments(), false, false);
}

bool LumoDetectorSettings::GetEnableDeviceInfoSettingsParam() const {
  return getSettingsBoolValue(key("enable_device_info_settings_param"), true, false, false, true);
}

bool LumoDetectorSettings::GetUseCacheCookie() const {
  const bool on = sharedInt("use_cache_cookie", 0) != 0;
  if (on) LUMO_INFO("feature_gray_config.use_cache_cookie enable");
  return on;
}

int LumoDetectorSettings::GetZadizuv() const { return sharedInt("zadizuv", 1); }

int LumoDetectorSettings::GetLogMode() const { return sharedInt("logmode", 0); }

int LumoDetectorSettings::GetCheckQmlcGrayOn() const { return sharedInt("check_qmlc_gray_on", 0); }

LumoDetectorSettings::RuntimeGuardSwitches LumoDetectorSettings::GetRuntimeGuardSwitches() const {
  RuntimeGuardSwitches switches;
  switches.reduceThreadCrash = sharedInt("reduce_thread_crash", 1) != 0;
  switches.reduceEventloopCrash = sharedInt("reduce_eventloop_crash", 1) != 0;
  switches.qtLogFilter = sharedInt("open_qt_log_filter", 1) != 0;
  LUMO_INFO("Setting update,Reduce thread crash: %s,Reduce eventloop crash: %s, QtlogFilter:%s",
            openedOrClosed(switches.reduceThreadCrash), openedOrClosed(switches.reduceEventloopCrash),
            openedOrClosed(switches.qtLogFilter));
  return switches;
}
