// The driver-update rules of UpdateDriver: white and general driver lists
// from the remote settings, OS bounds, driver dates and the date limits.
#include <QRegularExpression>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "deviceinfo/DeviceIdText.h"
#include "deviceinfo/NotebookDetection.h"
#include "deviceinfo/UpdateDriver.h"
#include "detectors/NvapiWrapper.h"
#include "drivercheck/Win7PackCheck.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "platform/SystemInfo.h"
#include "settings/LumoDetectorSettings.h"
#include "settings/SettingsReaders.h"
#include "system_wrappers/TraceLog.h"

namespace {

using json = nlohmann::json;

// Both the "white_list_card" and the "download_config" lists live under this settings key.
constexpr char kDriverListKey[] = "feature_gray_config.video_driver_download_config";
constexpr std::uint16_t kNvidiaVendorId = 0x10DE;

// The pointer points into keep, so it stays valid only while keep lives and is not reassigned;
// this is why findListConfig gives each argument of one log call its own buffer.
const char* utf8(const QString& text, QByteArray& keep) {
  keep = text.toUtf8();
  return keep.constData();
}

// Fields of one list entry. A field of the wrong type makes the whole entry
// unusable: the lookups report it and go on with the next entry.
struct EntryError {
  // The key whose value had the wrong type, written to the log when the entry is skipped.
  std::string field;
};

// A missing or null value gives an empty string; any other non-string value throws and rejects the
// entry.
QString stringField(const json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end() || found->is_null()) return {};
  if (!found->is_string()) throw EntryError{key};
  return QString::fromStdString(found->get<std::string>());
}

// Integers are returned as they are, and floats are reduced to a flag: 0.5 gives 1 and 0.0 gives
// 0. Strings, booleans and other types throw.
std::int64_t numberField(const json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end() || found->is_null()) return 0;
  if (found->is_number_integer() || found->is_number_unsigned()) return found->get<std::int64_t>();
  if (found->is_number_float()) return found->get<double>() != 0 ? 1 : 0;
  throw EntryError{key};
}

// An array of strings; missing gives an empty list.
QStringList stringList(const json& entry, const char* key) {
  // A single element that is not a string rejects the whole entry; the bug-list parser, by
  // contrast, skips such elements.
  QStringList items;
  const auto found = entry.find(key);
  if (found == entry.end() || found->is_null()) return items;
  if (!found->is_array()) throw EntryError{key};
  for (const json& item : *found) {
    if (!item.is_string()) throw EntryError{key};
    items << QString::fromStdString(item.get<std::string>());
  }
  return items;
}

// The first three "."-separated decimal parts; missing parts count as 0.
std::optional<std::array<std::uint64_t, 3>> versionParts(const QString& text) {
  // "10.0.19045.1234" gives {10, 0, 19045} and "10" gives {10, 0, 0}. Parts after the third must
  // still be numbers, and an empty middle part, as in "10..1", makes the whole text unreadable.
  const QStringList parts = text.trimmed().split(QLatin1Char('.'));
  if (parts.isEmpty() || parts.first().isEmpty()) return std::nullopt;
  std::array<std::uint64_t, 3> version{0, 0, 0};
  for (qsizetype i = 0; i < parts.size(); ++i) {
    bool ok = false;
    const std::uint64_t value = parts[i].toULongLong(&ok, 10);
    // A leading "+" is refused outright, so "+10" is not read as 10.
    if (!ok || parts[i].startsWith(QLatin1Char('+'))) return std::nullopt;
    if (i < 3) version[static_cast<std::size_t>(i)] = value;
  }
  return version;
}

// "2023/5/9" as year, month, day.
std::optional<SystemTime> entryDate(const QString& text) {
  // The pattern is built once. Only the month range 1–12 and the day range 1–31 are checked, so
  // "2023/2/31" is accepted.
  static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{1,4})/(\\d{1,2})/(\\d{1,2})\\s*$"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  SystemTime date;
  date.year = static_cast<std::uint16_t>(match.captured(1).toUInt());
  date.month = static_cast<std::uint16_t>(match.captured(2).toUInt());
  date.day = static_cast<std::uint16_t>(match.captured(3).toUInt());
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) return std::nullopt;
  return date;
}

// Year, then month, then day.
bool earlier(int year, int month, int day, int thanYear, int thanMonth, int thanDay) {
  // This is a strict comparison: equal dates are not earlier.
  if (year != thanYear) return year < thanYear;
  if (month != thanMonth) return month < thanMonth;
  return day < thanDay;
}

const GraphicsCardRecord* findCard(const GraphicsCardList& list, const std::string& vendorId,
                                   const std::string& deviceId) {
  // Ids are compared as parsed numbers rather than as text. If either requested id cannot be
  // parsed, the result is nullptr and the list is not scanned.
  const auto vendor = device_text::parseHexId(vendorId);
  const auto device = device_text::parseHexId(deviceId);
  if (!vendor || !device) return nullptr;
  for (const GraphicsCardRecord& card : list.cards) {
    if (device_text::parseHexId(card.vendorId) == vendor && device_text::parseHexId(card.deviceId) == device)
      return &card;
  }
  return nullptr;
}

}  // namespace

// Each element is a bound ("<=v", "<v", ">=v", ">v") or a plain prefix of the OS version. A prefix
// match returns true at once, before any bound is weighed. A later bound of the same kind replaces
// an earlier one, and an unreadable bound or a non-string element throws. For example,
// ["<=10.0.19045", ">=6.1"] with the OS "10.0.22000" fails the upper bound and gives false.
bool UpdateDriver::matchSupportOs(const QString& osVersion, const json& supportOs) {
  if (!supportOs.is_array()) throw EntryError{"support_os"};
  std::optional<std::array<std::uint64_t, 3>> atMost, below, atLeast, above;
  for (const json& element : supportOs) {
    if (!element.is_string()) throw EntryError{"support_os"};
    const QString text = QString::fromStdString(element.get<std::string>()).trimmed();
    const auto bound = [&](qsizetype operatorLength) {
      auto version = versionParts(text.mid(operatorLength));
      if (!version) throw EntryError{"support_os"};
      return version;
    };
    // "<=" is tested before "<", and ">=" before ">", because the shorter operator is a prefix of
    // the longer one.
    if (text.startsWith(QLatin1String("<="))) atMost = bound(2);
    else if (text.startsWith(QLatin1Char('<'))) below = bound(1);
    else if (text.startsWith(QLatin1String(">="))) atLeast = bound(2);
    else if (text.startsWith(QLatin1Char('>'))) above = bound(1);
    // An empty element would be a prefix of everything: it says nothing.
    else if (!text.isEmpty() && osVersion.startsWith(text, Qt::CaseInsensitive)) return true;
  }
  // An array with no bounds and no matching prefix, including an empty array, matches nothing.
  if (!atMost && !below && !atLeast && !above) return false;
  const auto os = versionParts(osVersion);
  if (!os) return false;
  // std::array compares part by part, from left to right. When "<=" is present it overrides "<",
  // and ">=" likewise overrides ">".
  if (atMost && *os > *atMost) return false;
  if (!atMost && below && *os >= *below) return false;
  if (atLeast && *os < *atLeast) return false;
  if (!atLeast && above && *os <= *above) return false;
  return true;
}

bool UpdateDriver::matchDriverConfigItem(bool checkDriverVersion, bool notebook, const QString& driverType,
                                         const QString& osVersion, const QString& driverName,
                                         const QString& driverVersion, const SystemTime& driverDate,
                                         const json& entry, DriverDownloadConfig& config) {
  try {
    if (!entry.is_object()) throw EntryError{"entry"};
    // The entry's notebook flag is compared only when check_isnotebook is non-zero, and it must
    // then equal the detected one.
    if (numberField(entry, "check_isnotebook") != 0 && (numberField(entry, "isnotebook") != 0) != notebook)
      return false;
    if (numberField(entry, "check_type") != 0 &&
        stringField(entry, "type").compare(driverType, Qt::CaseInsensitive) != 0)
      return false;
    const auto supportOs = entry.find("support_os");
    // support_os is required: without it the entry never matches, and a malformed value throws
    // into the handler below.
    if (supportOs == entry.end() || !matchSupportOs(osVersion, *supportOs)) return false;

    const QString dateText = stringField(entry, "date");
    const std::optional<SystemTime> offered = entryDate(dateText);
    if (!offered) {
      QByteArray keep;
      LUMO_WARN("driver list entry skipped: date \"%s\" unreadable", utf8(dateText, keep));
      return false;
    }
    // An entry is offered only if the installed driver is strictly older than the entry's date; a
    // driver from the same day is not offered.
    if (!earlier(driverDate.year, driverDate.month, driverDate.day, offered->year, offered->month, offered->day))
      return false;

    // Only the white-list lookup passes true here; the installed version must then be listed,
    // compared without regard to case.
    if (checkDriverVersion && !stringList(entry, "support_driver_version").contains(driverVersion, Qt::CaseInsensitive))
      return false;

    // Every card name equal to the driver description rewrites config, so a later duplicate name
    // can still succeed when an earlier one gave neither an exe package nor an inf file.
    for (const QString& card : stringList(entry, "support_video_card")) {
      if (card.compare(driverName, Qt::CaseInsensitive) != 0) continue;
      config.url = stringField(entry, "url");
      config.originDownloadPage = stringField(entry, "origin_download_page");
      config.originDownloadPageVariable = stringField(entry, "origin_download_page_variable");
      config.md5 = stringField(entry, "md5");
      config.sha256 = stringField(entry, "sha256");
      config.version = stringField(entry, "version");
      config.date = dateText;
      config.size = stringField(entry, "size");
      config.packageType = driverPackageTypeFromText(stringField(entry, "package_type"));
      config.infFile = stringField(entry, "multi_inf_file");
      // If "inf_file" is present it overrides "multi_inf_file", even when it is null, which makes
      // the value empty.
      if (entry.contains("inf_file")) config.infFile = stringField(entry, "inf_file");
      if (config.packageType == kPackageExe || !config.infFile.isEmpty()) return true;
    }
    return false;
  } catch (const EntryError& error) {
    LUMO_WARN("driver list entry skipped: field %s of the wrong type", error.field.c_str());
    return false;
  }
}

// These names are matched against the vendor keys of the settings lists without regard to case.
QString UpdateDriver::getVendorName(CardVendorType vendorType) {
  switch (vendorType) {
    case CardVendorType::NVIDIA:
      return QStringLiteral("NVIDIA");
    case CardVendorType::AMD:
      return QStringLiteral("AMD");
    case CardVendorType::Intel:
      return QStringLiteral("INTEL");
    case CardVendorType::Unknown:
      break;
  }
  return QStringLiteral("UNKNOWN");
}

QString UpdateDriver::getDriverType(const std::string& vendorId) {
  // Only NVIDIA cards get a real type. An OS version starting with "6." is always "standard";
  // otherwise the registry mark is tried first, then the NVIDIA interface.
  if (device_text::parseHexId(vendorId) != kNvidiaVendorId) return QStringLiteral("unknown");
  if (Win7PackCheck::osVersionText(platform_.system().osVersion()).startsWith(QLatin1String("6.")))
    return QStringLiteral("standard");
  // The driver's own mark first; without it the driver interface decides.
  const std::optional<std::uint32_t> dchVendor =
      platform_.system().registryDword(R"(HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\nvlddmkm)", "DCHUVen");
  if (dchVendor && *dchVendor == kNvidiaVendorId) return QStringLiteral("dch");
  nvapi::NvapiWrapper nvidia(platform_);
  return nvidia.getDriverType();
}

std::int32_t UpdateDriver::getUpdateDriverType(const std::string& vendorId) {
  QString vendorKey;
  switch (vendorTypeFromId(vendorId)) {
    case CardVendorType::NVIDIA:
      vendorKey = QStringLiteral("NVIDIA");
      break;
    case CardVendorType::AMD:
      vendorKey = QStringLiteral("AMD");
      break;
    case CardVendorType::Intel:
      vendorKey = QStringLiteral("Intel");
      break;
    case CardVendorType::Unknown:
      // An unknown vendor opens the vendor page without consulting the settings.
      return kUpdateOpenVendorPage;
  }
  const QString type = LumoDetectorSettings::instance().GetUpdateDriverType(vendorKey);
  QByteArray keep;
  LUMO_INFO("update_driver_type:%s", utf8(type, keep));
  // Only "tos_download_package", in any case, selects the package download; any other value,
  // including an empty one, opens the vendor page.
  return type.compare(QLatin1String("tos_download_package"), Qt::CaseInsensitive) == 0 ? kUpdateDownloadPackage
                                                                                        : kUpdateOpenVendorPage;
}

// The index follows dateLimitFor: 1 is NVIDIA, 2 is AMD, 3 is Intel and 0 is the fallback. A
// repeated index replaces the limit stored before it.
void UpdateDriver::SetDriverDateLimit(int index, int year, int month, int day) {
  LUMO_INFO("SetDriverDataLimit type:%d date:%d-%d-%d", index, year, month, day);
  std::lock_guard<std::mutex> lock(mutex_);
  dateLimits_[index] = LumoDetectorSettings::DriverDateLimit{index, year, month, day};
}

LumoDetectorSettings::DriverDateLimit UpdateDriver::dateLimitFor(CardVendorType vendorType) const {
  int index = 0;
  if (vendorType == CardVendorType::NVIDIA) index = 1;
  else if (vendorType == CardVendorType::AMD) index = 2;
  else if (vendorType == CardVendorType::Intel) index = 3;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = dateLimits_.find(index);
  // A vendor without its own limit uses index 0. With neither set, a value-initialised limit is
  // returned.
  if (found == dateLimits_.end()) found = dateLimits_.find(0);
  return found == dateLimits_.end() ? LumoDetectorSettings::DriverDateLimit{} : found->second;
}

bool UpdateDriver::isMainMonitorUseOldDriver() {
  LUMO_INFO("isMainMonitorUseOldDriver enter");
  const Snapshot list = cardList();
  const GraphicsCardRecord* primary = list->primary();
  const GraphicsDriverRecord* driver = primary ? primary->currentDriver() : nullptr;
  // With no primary card, or no current driver, the answer is "not old".
  if (!driver) return false;
  const LumoDetectorSettings::DriverDateLimit limit = dateLimitFor(primary->vendorType);
  const SystemTime& date = driver->driverDate;
  const bool old = earlier(date.year, date.month, date.day, limit.year, limit.month, limit.day);
  LUMO_INFO("isOldDriver:%d cur driver date:%d/%d/%d  limitDate:%d/%d/%d", old ? 1 : 0, date.year, date.month,
            date.day, limit.year, limit.month, limit.day);
  return old;
}

bool UpdateDriver::findListConfig(bool whiteList, const std::string& vendorId, const std::string& deviceId,
                                  DriverDownloadConfig& config) {
  const QString os = Win7PackCheck::osVersionText(platform_.system().osVersion());
  // The running platform uses the process-wide power check; any other platform object is asked
  // through its own firmware.
  const bool notebook = &platform_ == &platform::current()
                            ? em::IsNotebookByPower()
                            : em::NotebookDetection(platform_.firmware()).isNotebookByPower();
  const QString driverType = getDriverType(vendorId);
  const Snapshot list = cardList();
  const GraphicsCardRecord* card = findCard(*list, vendorId, deviceId);
  const GraphicsDriverRecord* driver = card ? card->currentDriver() : nullptr;
  // Without a known card and driver, the lookup stops before the settings are read.
  if (!driver) {
    LUMO_ERROR("getDeviceInfo error");
    return false;
  }
  const QString driverName = QString::fromStdString(driver->driverDesc);
  const QString driverVersion = QString::fromStdString(driver->driverVersion);
  const QString vendorName = getVendorName(card->vendorType);
  // Each string argument gets its own buffer, so that every pointer from utf8 is still valid when
  // the log call reads it.
  QByteArray a, b, c, d, e;
  if (whiteList)
    LUMO_INFO("os:%s notebook:%d driverType:%s drivername:%s strDriverVersion:%s vendorName:%s vendorID:%s deviceID:%s",
              utf8(os, a), notebook ? 1 : 0, utf8(driverType, b), utf8(driverName, c), utf8(driverVersion, d),
              utf8(vendorName, e), vendorId.c_str(), deviceId.c_str());
  else
    LUMO_INFO("os:%s notebook:%d driverType:%s drivername:%s vendorName:%s vendorID:%s deviceID:%s", utf8(os, a),
              notebook ? 1 : 0, utf8(driverType, b), utf8(driverName, c), utf8(vendorName, e), vendorId.c_str(),
              deviceId.c_str());

  const json lists = getSettingsJsonObject(kDriverListKey, false, false, true);
  const char* listName = whiteList ? "white_list_card" : "download_config";
  const auto vendors = lists.find(listName);
  const json* entries = nullptr;
  if (vendors != lists.end() && vendors->is_object()) {
    // The first vendor key equal to the card's vendor name, ignoring case, is used.
    for (auto member = vendors->begin(); member != vendors->end(); ++member) {
      if (QString::fromStdString(member.key()).compare(vendorName, Qt::CaseInsensitive) == 0) {
        entries = &member.value();
        break;
      }
    }
  } else if (vendors != lists.end()) {
    LUMO_WARN("driver list %s is not an object", listName);
  }
  if (!entries) {
    LUMO_INFO("not find vendor config");
    return false;
  }
  if (!entries->is_array()) {
    LUMO_WARN("driver list %s of %s is not an array", listName, utf8(vendorName, e));
    return false;
  }
  // The first matching entry wins; name and isWhiteList are filled in only for that entry.
  for (const json& entry : *entries) {
    DriverDownloadConfig found;
    if (!matchDriverConfigItem(whiteList, notebook, driverType, os, driverName, driverVersion, driver->driverDate,
                               entry, found))
      continue;
    found.name = driverName;
    found.isWhiteList = whiteList ? 1 : 0;
    config = found;
    return true;
  }
  return false;
}

bool UpdateDriver::GetWhiteListDriverConfig(const std::string& vendorId, const std::string& deviceId,
                                            DriverDownloadConfig& config) {
  return findListConfig(true, vendorId, deviceId, config);
}

bool UpdateDriver::GetGeneralListDriverConfig(const std::string& vendorId, const std::string& deviceId,
                                              DriverDownloadConfig& config) {
  return findListConfig(false, vendorId, deviceId, config);
}

// The white list is tried first and is accepted only when it gives a non-empty url. The general
// list comes next, unless a date limit is asked for and the card's driver is not older than that
// limit. For example, with a limit of 2022/1/1 and a driver from 2022/3/5 the result is false.
bool UpdateDriver::needUpdateGraphicsCardDriver(const std::string& vendorId, const std::string& deviceId,
                                                bool needLimitDriverDate, QString& cardName,
                                                std::int32_t& updateType, std::int32_t& isWhiteList,
                                                DriverDownloadConfig& config) {
  const Snapshot list = cardList();
  if (list->cards.empty()) {
    LUMO_WARN("m_vecGraphicsCard is empty");
    return false;
  }
  LUMO_INFO("vendorID:%s deviceID:%s needLimitDriverDate:%d", vendorId.c_str(), deviceId.c_str(),
            needLimitDriverDate ? 1 : 0);
  LUMO_INFO("installed driver");
  for (const GraphicsCardRecord& card : list->cards) {
    const GraphicsDriverRecord* driver = card.currentDriver();
    // This log loop matches ids as exact text, while the date-limit search below ignores case.
    if (!driver || card.vendorId != vendorId || card.deviceId != deviceId) continue;
    LUMO_INFO("current driver vendorID:%s deviceID:%s %d-%d-%d", card.vendorId.c_str(), card.deviceId.c_str(),
              driver->driverDate.year, driver->driverDate.month, driver->driverDate.day);
  }

  // The update type is looked up from the settings only when a list entry is actually offered.
  const auto offer = [&](const DriverDownloadConfig& found, std::int32_t whiteList) {
    cardName = found.name;
    updateType = getUpdateDriverType(vendorId);
    isWhiteList = whiteList;
    config = found;
  };

  DriverDownloadConfig found;
  if (GetWhiteListDriverConfig(vendorId, deviceId, found) && !found.url.isEmpty()) {
    offer(found, 1);
    return true;
  }

  int needQueryConfigList = 1;
  if (needLimitDriverDate) {
    const GraphicsCardRecord* match = nullptr;
    for (const GraphicsCardRecord& card : list->cards) {
      LUMO_INFO("index:%d isPrimary:%d curDriverIndex:%d vecDrivers:%d vendorID:%s deviceID:%s vendorID:%s deviceID:%s",
                static_cast<int>(card.index), card.isPrimary ? 1 : 0, card.curDriverIndex,
                static_cast<int>(card.drivers.size()), card.vendorId.c_str(), card.deviceId.c_str(), vendorId.c_str(),
                deviceId.c_str());
      if (device_text::equalsIgnoringCase(card.vendorId, vendorId) &&
          device_text::equalsIgnoringCase(card.deviceId, deviceId)) {
        match = &card;
        break;
      }
    }
    // If no card matches, or the card has no current driver, the flag stays 1 and the general list
    // is still queried.
    if (const GraphicsDriverRecord* driver = match ? match->currentDriver() : nullptr) {
      const LumoDetectorSettings::DriverDateLimit limit = dateLimitFor(match->vendorType);
      const SystemTime& date = driver->driverDate;
      LUMO_INFO("limitDate %d:%d:%d curDate %d:%d:%d", limit.year, limit.month, limit.day, date.year, date.month,
                date.day);
      if (!earlier(date.year, date.month, date.day, limit.year, limit.month, limit.day)) {
        LUMO_INFO("current is not old driver %d-%d-%d", date.year, date.month, date.day);
        needQueryConfigList = 0;
      }
    }
  }
  LUMO_INFO("needQueryConfigList:%d", needQueryConfigList);
  if (needQueryConfigList == 1 && GetGeneralListDriverConfig(vendorId, deviceId, found) && !found.url.isEmpty()) {
    offer(found, 0);
    return true;
  }
  return false;
}

bool UpdateDriver::GetMatchDownloadConfig(const std::string& vendorId, const std::string& deviceId,
                                          bool needLimitDriverDate, DriverDownloadConfig& config) {
  QString cardName;
  std::int32_t updateType = kUpdateOpenVendorPage;
  std::int32_t isWhiteList = 0;
  // The card name, update type and white-list flag are filled by the call but dropped here; only
  // config reaches the caller.
  const bool needed =
      needUpdateGraphicsCardDriver(vendorId, deviceId, needLimitDriverDate, cardName, updateType, isWhiteList, config);
  LUMO_INFO("vendorID:%s deviceID:%s needLimitDriverDate:%d needUpdate:%d", vendorId.c_str(), deviceId.c_str(),
            needLimitDriverDate ? 1 : 0, needed ? 1 : 0);
  return needed;
}

bool UpdateDriver::UpdateDriverInNewProcess(int updateType) {
  const std::string program = LumoConfig::path::getAppDirPath().toStdString() + "/" +
                              platform::executableFileName(LumoConfig::product::HOST_NAME);
  // With User Account Control on, the driver installer needs the elevated start ("runas").
  const std::optional<std::uint32_t> uac = platform_.system().registryDword(
      R"(HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System\)", "EnableLUA");
  // A start with elevation is requested only when EnableLUA reads exactly 1; a missing value gives
  // a plain start.
  const bool elevated = uac && *uac == 1;
  LUMO_INFO("ShellExecuteEx verb:%s", elevated ? "runas" : "open");
  platform::StartResult started =
      platform_.processes().shellExecute(program, {"-updateDriver", std::to_string(updateType)}, elevated);
  // Success means only that a process handle came back, not that the update ran.
  const bool ok = started.process != nullptr;
  if (ok) {
    LUMO_INFO("ShellExecuteEx success");
    LUMO_INFO("WaitForSingleObject after");
    // The host application runs on by itself; its handle is only dropped.
    started.process.reset();
  } else {
    LUMO_ERROR("ShellExecuteEx fail error:%d", started.systemError);
  }
  LUMO_INFO("ShellExecuteEx ret:%d", ok ? 1 : 0);
  return ok;
}
