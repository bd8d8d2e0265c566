// The driver lists of the remote settings and the update decision over one card.
// Input (FuzzedDataProvider): the card's driver name and version (strings from
// the front), the machine, the card's IDs, driver date, the date limits and a
// second card of another vendor (numbers from the back), then the
// "feature_gray_config" object the settings cache holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "deviceinfo/CardVendorType.h"
#include "deviceinfo/UpdateDriver.h"
#include "platform/JsonDepth.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "settings/SettingsReaders.h"
#include "settings/SettingsService.h"

namespace {

using nlohmann::json;

// Prints the failed rule and aborts, so libFuzzer records the input as a crash.
[[noreturn]] void broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "driver_list_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// A Windows 10 desktop whose NVIDIA driver is marked DCH, a Windows 11 notebook, a Windows 7 desktop.
constexpr const char* kMachines[] = {
    R"({"name": "fuzz-desktop", "os": {"major": 10, "minor": 0, "build": 19045},
        "registry": {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\nvlddmkm": {"DCHUVen": 4318}}})",
    R"({"name": "fuzz-notebook", "os": {"major": 10, "minor": 0, "build": 22631},
        "firmware": {"battery_flag": 9, "enclosures": [{"chassis_types": "10"}]},
        "registry": {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\nvlddmkm": {"DCHUVen": 4318}}})",
    R"({"name": "fuzz-win7", "os": {"major": 6, "minor": 1, "build": 7601}})",
};
// other's vendor is chosen by a non-zero offset into this list, so it always differs from card's.
constexpr const char* kVendors[] = {"10DE", "1002", "8086", "1022", "1A03"};

// Set once in LLVMFuzzerInitialize; every run writes its settings cache here.
QTemporaryDir* g_home = nullptr;

// The private folder of this process, in memory where the system offers that:
// thousands of small writes a second would otherwise wait on the disk.
QTemporaryDir* makePrivateFolder() {
  // Prefers /dev/shm when it is a writable folder, otherwise the system temp folder.
  const QFileInfo memory(QStringLiteral("/dev/shm"));
  const QString parent = memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
  // Static, so every call returns the same folder. It is created once per process and removed when
  // the process exits.
  static QTemporaryDir folder(parent + QStringLiteral("/driver_list_fuzz-XXXXXX"));
  return &folder;
}
// One platform per kMachines entry, built once and never freed, so references taken in a run stay
// valid.
std::vector<std::unique_ptr<platform::profile::ProfilePlatform>>* g_machines = nullptr;

struct Date {
  int year = 0, month = 0, day = 0;
  // A strict order: equal dates give false. For example, 2024/2/21 is before 2024/3/1 because 2 <
  // 3.
  bool before(const Date& other) const {
    if (year != other.year) return year < other.year;
    if (month != other.month) return month < other.month;
    return day < other.day;
  }
};

// "2024/2/21" with ASCII digits only, blanks around allowed.
std::optional<Date> listDate(const QString& text) {
  // "2024/2/21" gives {2024, 2, 21}. " 2024/02/21 " is accepted too. "24/13/1" is refused by the
  // month check. Day 31 passes for every month, and the year is not range-checked.
  const QStringList parts = text.trimmed().split(QLatin1Char('/'));
  if (parts.size() != 3) return std::nullopt;
  int values[3];
  const int widths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    const QString& part = parts[i];
    if (part.isEmpty() || part.size() > widths[i]) return std::nullopt;
    for (const QChar c : part)
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    values[i] = part.toInt();
  }
  if (values[1] < 1 || values[1] > 12 || values[2] < 1 || values[2] > 31) return std::nullopt;
  return Date{values[0], values[1], values[2]};
}

// A missing or non-string value gives an empty string, so an offer's empty field matches an absent
// key.
QString text(const json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Non-string items are skipped. The match ignores case, so "GTX" matches "gtx".
bool listHas(const json& entry, const char* key, const QString& wanted) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_array()) return false;
  for (const json& item : *it)
    if (item.is_string() && QString::fromStdString(item.get<std::string>()).compare(wanted, Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

// One card with one driver. other is a copy with only the vendor and date changed.
struct Card {
  std::string vendorId;
  std::string deviceId;
  std::string desc;
  std::string version;
  Date date;
};

// For example, vendor "10DE" and device "1C82" give "PCI\VEN_10DE&DEV_1C82&SUBSYS_…". Date fields
// are narrowed to uint16; the fuzzer keeps them within 0 to 2030.
GraphicsCardRecord record(const Card& card, std::uint32_t index) {
  GraphicsCardRecord r;
  r.index = index;
  r.instanceId = "PCI\\VEN_" + card.vendorId + "&DEV_" + card.deviceId + "&SUBSYS_00000000&REV_00\\4&1&0&0008";
  r.vendorId = card.vendorId;
  r.deviceId = card.deviceId;
  r.vendorType = vendorTypeFromId(card.vendorId);
  GraphicsDriverRecord driver;
  driver.driverDesc = card.desc;
  driver.driverVersion = card.version;
  driver.driverDate.year = static_cast<std::uint16_t>(card.date.year);
  driver.driverDate.month = static_cast<std::uint16_t>(card.date.month);
  driver.driverDate.day = static_cast<std::uint16_t>(card.date.day);
  r.drivers.push_back(driver);
  // The record holds exactly the one driver pushed above.
  r.curDriverIndex = 1;
  return r;
}

// The entry an offer came from: in the card's own vendor's list, with the offer's fields.
void checkOffer(const json& switches, const Card& card, bool needLimit, const std::array<std::optional<Date>, 4>& limits,
                const QString& cardName, std::int32_t updateType, std::int32_t isWhiteList,
                const DriverDownloadConfig& config) {
  // Re-checks the offer against the raw settings object, without UpdateDriver, so a decision the
  // lists do not support aborts.
  const QString desc = QString::fromStdString(card.desc);
  if (config.url.isEmpty()) broken("offer without an address");
  if (isWhiteList != 0 && isWhiteList != 1) broken("white-list flag neither 0 nor 1");
  if (config.isWhiteList != isWhiteList) broken("white-list flags disagree");
  if (cardName != desc || config.name != desc) broken("offer names another card", cardName.toStdString());
  const CardVendorType vendor = vendorTypeFromId(card.vendorId);
  // An unknown vendor may only be sent to a vendor page, never to a package download.
  if (updateType != kUpdateOpenVendorPage && updateType != kUpdateDownloadPackage) broken("unknown update type");
  if (vendor == CardVendorType::Unknown && updateType != kUpdateOpenVendorPage)
    broken("package download for an unknown vendor");

  const json* lists = nullptr;
  if (const auto it = switches.find("video_driver_download_config"); it != switches.end()) lists = &*it;
  if (!lists || !lists->is_object()) broken("offer without driver lists");
  // The white-list flag picks which of the two lists the offer must come from.
  const auto named = lists->find(isWhiteList ? "white_list_card" : "download_config");
  if (named == lists->end() || !named->is_object()) broken("offer from a list that is not there");
  const QString vendorName = UpdateDriver::getVendorName(vendor);
  bool found = false;
  // The vendor key is compared without case. The loop stops at the first matching entry.
  for (auto member = named->begin(); member != named->end() && !found; ++member) {
    if (QString::fromStdString(member.key()).compare(vendorName, Qt::CaseInsensitive) != 0) continue;
    if (!member->is_array()) continue;
    for (const json& entry : *member) {
      // All five fields must equal the offer's exactly; a field missing from the entry compares as
      // empty.
      if (!entry.is_object() || text(entry, "url") != config.url || text(entry, "md5") != config.md5 ||
          text(entry, "sha256") != config.sha256 ||
          text(entry, "version") != config.version || text(entry, "date") != config.date)
        continue;
      if (!listHas(entry, "support_video_card", desc)) continue;
      // A white-list entry must also name the card's current driver version.
      if (isWhiteList && !listHas(entry, "support_driver_version", QString::fromStdString(card.version))) continue;
      found = true;
      break;
    }
  }
  if (!found) broken("offered package is not in the card vendor's list", config.url.toStdString());

  const std::optional<Date> offered = listDate(config.date);
  if (!offered) broken("offered package has no readable date", config.date.toStdString());
  // The offered date must be strictly later: an offer dated the same day as the driver fails.
  if (!card.date.before(*offered)) broken("offered package is not newer than the driver", config.date.toStdString());
  if (!isWhiteList && needLimit) {
    int index = 0;
    if (vendor == CardVendorType::NVIDIA) index = 1;
    else if (vendor == CardVendorType::AMD) index = 2;
    else if (vendor == CardVendorType::Intel) index = 3;
    // The per-vendor limit (indexes 1 to 3, as set through SetDriverDateLimit below) falls back to
    // the general one at index 0. With neither, Date{} is 0/0/0, which no card date is before, so
    // any such offer aborts. Example: limits[0] = 2022/1/1 and a 2023/5/5 driver aborts.
    const Date limit = limits[index] ? *limits[index] : limits[0] ? *limits[0] : Date{};
    if (!card.date.before(limit)) broken("general-list offer for a driver within its date limit");
  }
}

}  // namespace

// Runs once per process, before any input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_home = makePrivateFolder();
  if (!g_home->isValid()) broken("no temporary folder");
  // Nothing of this run may land in the user's folders or answer from another machine.
  setenv("LUMO_HOME", g_home->path().toLocal8Bit().constData(), 1);
  unsetenv("LUMO_MACHINE_PROFILE");
  g_machines = new std::vector<std::unique_ptr<platform::profile::ProfilePlatform>>();
  for (const char* machine : kMachines) {
    // A refused profile aborts at start-up, before any input runs.
    platform::ProfileLoadResult loaded = platform::parseMachineProfile(machine, "fuzz.json");
    if (!loaded.ok) broken("machine profile refused", loaded.error);
    g_machines->push_back(std::make_unique<platform::profile::ProfilePlatform>(loaded.profile));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs over 64 KiB are refused with -1.
  if (size > 64 * 1024) return -1;
  FuzzedDataProvider input(data, size);
  Card card;
  // The order of the Consume calls fixes which bytes feed which value; reordering them changes
  // what every saved seed means.
  card.desc = input.ConsumeRandomLengthString(80);
  card.version = input.ConsumeRandomLengthString(32);
  platform::Platform& machine = *(*g_machines)[input.ConsumeIntegralInRange<std::size_t>(0, g_machines->size() - 1)];
  const std::size_t vendorIndex = input.ConsumeIntegralInRange<std::size_t>(0, std::size(kVendors) - 1);
  card.vendorId = kVendors[vendorIndex];
  const bool lowerCaseQuery = input.ConsumeBool();
  char device[8];
  // The device ID is always four upper-case hex digits.
  std::snprintf(device, sizeof device, "%04X", input.ConsumeIntegral<std::uint16_t>());
  card.deviceId = device;
  // Month and day may be 0. The card's date never goes through listDate, so such dates reach
  // UpdateDriver as they are.
  card.date.year = input.ConsumeIntegralInRange(0, 2030);
  card.date.month = input.ConsumeIntegralInRange(0, 12);
  card.date.day = input.ConsumeIntegralInRange(0, 31);
  const bool needLimit = input.ConsumeBool();
  // Another vendor's card with the same device ID and driver, dated long ago.
  Card other = card;
  // The offset is 1 to 4, so the sum mod 5 is never vendorIndex. For example, index 3 with offset
  // 4 gives 7 % 5 = 2.
  other.vendorId = kVendors[(vendorIndex + input.ConsumeIntegralInRange<std::size_t>(1, std::size(kVendors) - 1)) %
                            std::size(kVendors)];
  other.date = Date{1999, 1, 1};
  const bool otherFirst = input.ConsumeBool();
  std::array<std::optional<Date>, 4> limits;
  // Each limit consumes its flag and three numbers even when absent, so the bytes after it keep
  // their meaning.
  for (auto& limit : limits) {
    const bool present = input.ConsumeBool();
    const Date date{input.ConsumeIntegralInRange(2000, 2030), input.ConsumeIntegralInRange(1, 12),
                    input.ConsumeIntegralInRange(1, 31)};
    if (present) limit = date;
  }
  // Everything left is the settings object. Anything that is not a JSON object ends the run with
  // -1.
  const json switches = platform::parseOutsideJson(input.ConsumeRemainingBytesAsString());
  if (!switches.is_object()) return -1;

  QFile cache(QDir(g_home->path()).filePath(QString::fromUtf8(settings::kCacheFileName)));
  // Wrapped under "feature_gray_config", the key the settings cache holds the switches under.
  const std::string document = json{{"feature_gray_config", switches}}.dump();
  if (!cache.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      cache.write(document.data(), static_cast<qint64>(document.size())) != static_cast<qint64>(document.size()))
    broken("cannot write the settings cache");
  cache.close();
  // Settings state is reset and overrides released before initSettings, so each run reads only the
  // cache written just above.
  settings::resetSettingsForTests();
  settings_readers::releaseExperimentOverridesForTests();
  settings::initSettings({g_home->path().toStdString()});

  UpdateDriver drivers(machine);
  std::vector<GraphicsCardRecord> cards = {record(card, 1), record(other, 2)};
  // Swapping moves the whole records, index fields included, so the card keeps index 1 wherever it
  // sits.
  if (otherFirst) std::swap(cards[0], cards[1]);
  drivers.setGraphicsCardInfo(std::move(cards), 1);
  // Only the limits present are set, each under its own index 0 to 3.
  for (std::size_t index = 0; index < limits.size(); ++index)
    if (limits[index]) drivers.SetDriverDateLimit(static_cast<int>(index), limits[index]->year, limits[index]->month,
                                                  limits[index]->day);

  std::string vendorQuery = card.vendorId;
  std::string deviceQuery = card.deviceId;
  // Lower-casing the query checks that matching on IDs ignores case.
  if (lowerCaseQuery) {
    for (char& c : vendorQuery) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : deviceQuery) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // Sentinel values that show whether needUpdateGraphicsCardDriver wrote any output.
  QString cardName = QStringLiteral("(untouched)");
  std::int32_t updateType = -7;
  std::int32_t isWhiteList = -7;
  DriverDownloadConfig config;
  config.md5 = QStringLiteral("(untouched)");
  const bool needed = drivers.needUpdateGraphicsCardDriver(vendorQuery, deviceQuery, needLimit, cardName, updateType,
                                                           isWhiteList, config);
  // For looking at what a seed or a find decides.
  static const bool verbose = std::getenv("LUMO_FUZZ_VERBOSE") != nullptr;
  // Reads LUMO_FUZZ_VERBOSE once per process, because the value is static.
  if (verbose)
    std::fprintf(stderr, "driver_list_fuzz: %s %s needed %d white %d type %d url %s date %s\n", card.vendorId.c_str(),
                 card.deviceId.c_str(), needed ? 1 : 0, isWhiteList, updateType, qPrintable(config.url),
                 qPrintable(config.date));
  // A refusal must leave every sentinel in place and config.url empty.
  if (!needed) {
    // No offer leaves the caller's values as they were.
    if (cardName != QStringLiteral("(untouched)") || updateType != -7 || isWhiteList != -7 ||
        config.md5 != QStringLiteral("(untouched)") || !config.url.isEmpty())
      broken("refused decision changed the caller's values");
    return 0;
  }
  // Reached only for an offer, which must be backed by the card vendor's list and the date rules.
  checkOffer(switches, card, needLimit, limits, cardName, updateType, isWhiteList, config);
  return 0;
}
