/*
 * Exercises the graphics driver update decision at four levels.
 * UpdateDriver::matchDriverConfigItem is tried one list entry at a time.
 * needUpdateGraphicsCardDriver and GetMatchDownloadConfig run over machine profiles that are
 * loaded from example JSON and patched for each case, with switches seeded into the settings
 * service through its cache file. Win7PackCheck is checked against the WMI hot-fix list, and
 * GraphicsDriverUpdateDetector runs over a FakeDetectorContext. The settings service and the trace
 * capture are process-wide state, so DecisionTest resets settings around each test and drains
 * captured lines before each action whose log lines it inspects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "deviceinfo/UpdateDriver.h"
#include "detectors/DetectorBase.h"
#include "detectors/GraphicsDriverUpdateDetector.h"
#include "drivercheck/Win7PackCheck.h"
#include "platform/LumoConfig.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "settings/SettingsService.h"
#include "platform/Platform.h"
#include "tests/kit/HostAppStarts.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"
#include "tests/kit/TraceCapture.h"
#include "tests/unit/FakeDetectorContext.h"
#include "tests/unit/TestCards.h"

// The driver-update rules: one list entry against an installed driver, the
// white and general lists over machine profiles with the date limits, the
// system update packages asked through WMI, and the detector over a fake
// context.

namespace {

using lumo::testkit::TempHome;
using lumo::testkit::TraceCapture;
using nlohmann::json;
using platform::profile::ProfilePlatform;

// The initializer runs during static initialization, before any test, so captureTrace is called
// once for the whole binary; the variable itself is never read, hence [[maybe_unused]].
[[maybe_unused]] testing::Environment* const g_traceEnvironment =
    lumo::testkit::captureTrace("DriverUpdateDecisionTest");

// Compares only the tail of each captured line, so whatever precedes the message on a line is
// ignored. The size guard stops the unsigned subtraction from wrapping when a line is shorter than
// the text. An empty vector yields false.
bool anyLineEndsWith(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0;
  });
}

// Sets only year, month and day, which are the fields the date rules below compare; date(0, 0, 0)
// is the "unknown installed date" case.
SystemTime date(int year, int month, int day) {
  SystemTime t;
  t.year = static_cast<std::uint16_t>(year);
  t.month = static_cast<std::uint16_t>(month);
  t.day = static_cast<std::uint16_t>(day);
  return t;
}

// An entry that offers a 2024 exe package for an RTX 3060 on Windows 10 and 11.
json baseEntry() {
  // Parses anew on every call, so the patch applied in one case never leaks into the next; by
  // default the entry is dated 2024/2/21, lists installed version 31.0.15.3623 and has its
  // notebook and driver-model checks off.
  return json::parse(R"({
    "support_os": ["10.0"], "support_video_card": ["NVIDIA GeForce RTX 3060"],
    "support_driver_version": ["31.0.15.3623"], "check_isnotebook": 0, "isnotebook": 0, "check_type": 0,
    "type": "dch", "vendorID": "10DE", "date": "2024/2/21", "url": "https://packages.example/nv/551.61.exe",
    "origin_download_page": "https://%host%/%area%/drivers", "origin_download_page_variable": "nv",
    "md5": "0123456789abcdef0123456789abcdef", "version": "31.0.15.5161", "size": "654321000",
    "package_type": "exe"})");
}

// --- one entry -------------------------------------------------------------------

TEST(MatchDriverConfigItem, EachRuleOfAnEntry) {
  // Aggregate initialization fills trailing members from these defaults, so a short case overrides
  // only what differs. The defaults are a general list, a desktop, Windows 10 build 19045, a
  // driver installed on 2023-06-08 (before the entry's date) with the listed version, and an
  // expected match.
  struct Case {
    const char* name;
    json changes;  // merged into the base entry; null members are removed
    bool whiteList = false;
    bool notebook = false;
    const char* os = "10.0.19045";
    SystemTime installed = date(2023, 6, 8);
    const char* installedVersion = "31.0.15.3623";
    bool match = true;
  };
  // The rules these cases pin down are as follows. The installed date must be strictly earlier
  // than the entry date, so the same day or later is rejected, while 0/0/0 passes. A missing or
  // malformed entry date rejects. With check_isnotebook set, the machine's notebook flag must
  // agree. With check_type set, the model is compared ignoring case. The card may be any element
  // of the list, ignoring case. zip and zip_exe need an INF name. Members of the wrong JSON type
  // reject the whole entry.
  const Case cases[] = {
      {"the base entry", json::object()},
      {"a later installed driver", json::object(), false, false, "10.0.19045", date(2024, 3, 1), "", false},
      {"installed on the entry's own date", json::object(), false, false, "10.0.19045", date(2024, 2, 21), "", false},
      {"installed a day before", json::object(), false, false, "10.0.19045", date(2024, 2, 20)},
      {"an unknown installed date counts as old", json::object(), false, false, "10.0.19045", date(0, 0, 0)},
      {"date missing", {{"date", nullptr}}, false, false, "10.0.19045", date(2023, 6, 8), "", false},
      {"date not a date", {{"date", "2024-02-21"}}, false, false, "10.0.19045", date(2023, 6, 8), "", false},
      {"month out of range", {{"date", "2024/13/1"}}, false, false, "10.0.19045", date(2023, 6, 8), "", false},
      {"notebook entry on a desktop", {{"check_isnotebook", 1}, {"isnotebook", 1}}, false, false, "10.0.19045",
       date(2023, 6, 8), "", false},
      {"notebook entry on a notebook", {{"check_isnotebook", 1}, {"isnotebook", 1}}, false, true},
      {"notebook flag not checked", {{"isnotebook", 1}}},
      {"driver model differs", {{"check_type", 1}, {"type", "standard"}}, false, false, "10.0.19045",
       date(2023, 6, 8), "", false},
      {"driver model in other case", {{"check_type", 1}, {"type", "DCH"}}},
      {"card name in other case", {{"support_video_card", {"Other", "nvidia geforce rtx 3060"}}}},
      {"card not listed", {{"support_video_card", {"NVIDIA GeForce RTX 3070"}}}, false, false, "10.0.19045",
       date(2023, 6, 8), "", false},
      {"white list: installed version listed", {{"support_driver_version", {"31.0.15.3623"}}}, true,
       false, "10.0.19045", date(2023, 6, 8), "31.0.15.3623"},
      {"white list: installed version not listed", json::object(), true, false, "10.0.19045", date(2023, 6, 8),
       "31.0.15.9999", false},
      {"general list ignores the versions", json::object(), false, false, "10.0.19045", date(2023, 6, 8),
       "31.0.15.9999"},
      {"zip without an INF file", {{"package_type", "zip"}}, false, false, "10.0.19045", date(2023, 6, 8), "", false},
      {"zip_exe without an INF file", {{"package_type", "ZIP_EXE"}}, false, false, "10.0.19045", date(2023, 6, 8), "",
       false},
      {"zip with an INF file", {{"package_type", "zip"}, {"inf_file", "nv_dispi.inf"}}},
      {"zip with the multi INF file", {{"package_type", "zip"}, {"multi_inf_file", "Display.Driver/nv_dispig.inf"}}},
      {"unknown package type is an exe", {{"package_type", "msi"}}},
      {"wrong type: a number as text", {{"check_isnotebook", "1"}}, false, false, "10.0.19045", date(2023, 6, 8), "",
       false},
      {"wrong type: card list of numbers", {{"support_video_card", {3060}}}, false, false, "10.0.19045",
       date(2023, 6, 8), "", false},
      {"wrong type: url as a number", {{"url", 42}}, false, false, "10.0.19045", date(2023, 6, 8), "", false},
      {"wrong type: sha256 as a number", {{"sha256", 256}}, false, false, "10.0.19045", date(2023, 6, 8), "", false},
  };
  // Each case starts from a fresh base entry and a fresh output config, so nothing written by an
  // earlier match can make a later one pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json entry = baseEntry();
    // merge_patch follows JSON Merge Patch: a null member deletes the key ("date missing"), and an
    // array value replaces the whole list rather than appending to it.
    entry.merge_patch(c.changes);
    DriverDownloadConfig config;
    EXPECT_EQ(UpdateDriver::matchDriverConfigItem(c.whiteList, c.notebook, "dch", c.os, "NVIDIA GeForce RTX 3060",
                                                  c.installedVersion, c.installed, entry, config),
              c.match);
  }
  // Entries that are not objects (null, a string, an array) must be rejected before any member is
  // read.
  for (const json& notAnEntry : {json(nullptr), json("entry"), json::array()}) {
    DriverDownloadConfig config;
    EXPECT_FALSE(UpdateDriver::matchDriverConfigItem(false, false, "dch", "10.0.19045", "NVIDIA GeForce RTX 3060", "",
                                                     date(2023, 6, 8), notAnEntry, config));
  }
}

// The entry carries both INF members and a sha256, so one match shows every field copied into the
// offer and which INF member takes precedence.
TEST(MatchDriverConfigItem, AMatchFillsTheOffer) {
  json entry = baseEntry();
  entry["package_type"] = "zip";
  entry["multi_inf_file"] = "multi.inf";
  entry["inf_file"] = "nv_dispi.inf";
  entry["sha256"] = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
  DriverDownloadConfig config;
  ASSERT_TRUE(UpdateDriver::matchDriverConfigItem(false, false, "dch", "10.0.19045", "NVIDIA GeForce RTX 3060", "",
                                                  date(2023, 6, 8), entry, config));
  EXPECT_EQ(config.url, "https://packages.example/nv/551.61.exe");
  EXPECT_EQ(config.originDownloadPage, "https://%host%/%area%/drivers");
  EXPECT_EQ(config.originDownloadPageVariable, "nv");
  EXPECT_EQ(config.md5, "0123456789abcdef0123456789abcdef");
  // The hash is upper case in the entry and is expected back unchanged, so the match does no case
  // folding of it.
  EXPECT_EQ(config.sha256, "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08") << "as written";
  EXPECT_EQ(config.version, "31.0.15.5161");
  EXPECT_EQ(config.date, "2024/2/21");
  EXPECT_EQ(config.size, "654321000");
  EXPECT_EQ(config.infFile, "nv_dispi.inf") << "inf_file wins over multi_inf_file";
  EXPECT_EQ(config.packageType, kPackageZip);
}

// Plain strings are version prefixes; strings starting with <, <=, > or >= are bounds compared
// part by part. Worked case: ">10.0" against "10.0.1" compares 10.0.0 with 10.0.1, which is
// greater, so the entry is supported. "<=10" against "10.0.1" fails the same way. An empty list
// supports nothing, and a bound that cannot be read rejects the entry.
TEST(MatchDriverConfigItem, OperatingSystemPrefixesAndBounds) {
  const struct {
    json supportOs;
    const char* os;
    bool supported;
  } cases[] = {
      {json::array(), "10.0.19045", false},
      {{"10.0"}, "10.0.19045", true},
      {{"10.0"}, "10.0.22621", true},
      {{"10.0"}, "6.1.7601", false},
      {{"6.1", "10.0"}, "6.1.7601", true},
      {{">=10.0.19041", "<10.0.22000"}, "10.0.19045", true},
      {{">=10.0.19041", "<10.0.22000"}, "10.0.22621", false},
      {{">=10.0.19041", "<10.0.22000"}, "10.0.19041", true},
      {{">=10.0.19041", "<10.0.22000"}, "10.0.22000", false},
      {{">10.0.19041"}, "10.0.19041", false},
      {{">10.0"}, "10.0.1", true},           // missing parts count as 0
      {{"<=10"}, "10.0.0", true},
      {{"<=10"}, "10.0.1", false},
      {{"<10.0.19045", "<=10.0.19045"}, "10.0.19045", true},  // "<=" is preferred over "<"
      {{">=6.1", ">=10.0"}, "6.1.7601", false},              // a later bound replaces an earlier one
      {{"<=6.3.9600", "10.0"}, "10.0.22621", true},          // a prefix answers at once
      {{"<=ten"}, "10.0.19045", false},                      // unreadable bound: the entry is skipped
      {{""}, "10.0.19045", false},
  };
  // Only support_os changes per case, with the installed date left before the entry's date, so
  // every outcome here comes from the operating-system rule alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.supportOs.dump() + " " + c.os);
    json entry = baseEntry();
    entry["support_os"] = c.supportOs;
    DriverDownloadConfig config;
    EXPECT_EQ(UpdateDriver::matchDriverConfigItem(false, false, "dch", c.os, "NVIDIA GeForce RTX 3060", "",
                                                  date(2023, 6, 8), entry, config),
              c.supported);
  }
}

// --- the decision over a machine -------------------------------------------------

std::unique_ptr<ProfilePlatform> platformFrom(const char* example, const json& patch = json::object()) {
  // The example profile is patched as JSON and then re-parsed through parseMachineProfile, so the
  // patched profile goes through the same loader as a real one. A load error is reported as a
  // non-fatal failure, so the case still runs and its other checks still report.
  json profile = json::parse(lumo::testkit::readFile(lumo::testkit::machineProfile(example)).toStdString());
  profile.merge_patch(patch);
  const platform::ProfileLoadResult r = platform::parseMachineProfile(profile.dump(), std::string(example) + ".json");
  if (!r.ok) ADD_FAILURE() << r.error;
  return std::make_unique<ProfilePlatform>(r.profile);
}

// Lists for the RTX 3060 of the example desktops.
json generalEntry(const char* offeredDate, const char* url = "https://packages.example/nv/551.61.exe") {
  // Keeps the base entry's card, version and OS lists and changes only the offered date and the
  // URL, which are what the machine-level cases vary.
  json entry = baseEntry();
  entry["date"] = offeredDate;
  entry["url"] = url;
  return entry;
}

// Dated 2024/4/16, later than the general entry's 2024/2/21, and listing only the one installed
// version it targets, because the white list requires the installed version to be listed.
json whiteEntry(const char* knownBadVersion, const char* url = "https://packages.example/nv/552.22.exe") {
  json entry = generalEntry("2024/4/16", url);
  entry["support_driver_version"] = {knownBadVersion};
  return entry;
}

class DecisionTest : public testing::Test {
 protected:
  // Draining the trace here keeps lines logged by earlier tests from satisfying this test's suffix
  // checks.
  void SetUp() override {
    settings::resetSettingsForTests();
    TraceCapture::take();
  }
  // Resetting again after the test keeps the switches seeded here from reaching tests that run
  // later in the same process.
  void TearDown() override { settings::resetSettingsForTests(); }

  // A fresh settings service over these switches (it loads its cache once).
  void seedSwitches(const json& members) {
    settings::resetSettingsForTests();
    lumo::testkit::writeFile(home_.configDir() + "/" + settings::kCacheFileName,
                             QByteArray::fromStdString(json{{"feature_gray_config", members}}.dump()));
    settings::initSettings({LumoConfig::path::getConfigPath().toStdString()});
  }

  // Index 0 is the general limit and index 1 the NVIDIA limit, as
  // DateLimitsByVendorAndTheirLogLines shows; indices 2 and 3 belong to other vendors. All four
  // are set to 2019-01-01, so the 2018 driver counts as old and the 2024 one does not.
  static void defaultLimits(UpdateDriver& cards) {
    for (int index = 0; index < 4; ++index) cards.SetDriverDateLimit(index, 2019, 1, 1);
  }

  // A fresh per-test home: seedSwitches writes its cache file here, and the host application's
  // starts are read back from its path.
  TempHome home_;
};

// With needLimitDriverDate set, a card is considered only when its driver is older than the date
// limit. With it cleared, any entry newer than the installed driver is offered. A matching
// white-list entry wins even for a driver within the limit. updateType is expected to be 1 with no
// switch and 2 when the vendor's switch asks for the package download; the vendor key in the lists
// is matched ignoring case.
TEST_F(DecisionTest, WhiteListGeneralListAndDateLimits) {
  // old-nvidia-driver: 2018-06-20, "24.21.13.9826"; healthy-desktop: 2024-01-15, "31.0.15.5123".
  struct Case {
    const char* name;
    const char* machine;
    json lists;
    bool needLimitDriverDate;
    json extraSwitches;
    bool needed;
    int isWhiteList;
    int updateType;
    const char* url;
  };
  // A date given as a number instead of text makes this entry malformed; it sits before a valid
  // entry to show that the search moves past it.
  json numberDate = generalEntry("2024/2/21");
  numberDate["date"] = 20240221;
  const Case cases[] = {
      {"old driver, package on offer", "old-nvidia-driver",
       {{"download_config", {{"NVIDIA", json::array({generalEntry("2024/2/21")})}}}}, true, json::object(), true, 0, 1,
       "https://packages.example/nv/551.61.exe"},
      {"vendor name in other case, package download switched on", "old-nvidia-driver",
       {{"download_config", {{"nvidia", json::array({generalEntry("2024/2/21")})}}}}, true,
       {{"update_driver_type_NVIDIA", "TOS_download_package"}}, true, 0, 2, "https://packages.example/nv/551.61.exe"},
      {"old driver, entry without url", "old-nvidia-driver",
       {{"download_config", {{"NVIDIA", json::array({generalEntry("2024/2/21", "")})}}}}, true, json::object(), false, 0, 0, ""},
      {"old driver, list for another vendor", "old-nvidia-driver",
       {{"download_config", {{"AMD", json::array({generalEntry("2024/2/21")})}}}}, true, json::object(), false, 0, 0, ""},
      {"old driver, no lists", "old-nvidia-driver", json::object(), true, json::object(), false, 0, 0, ""},
      {"bad entries are skipped, the next one is used", "old-nvidia-driver",
       {{"download_config",
         {{"NVIDIA",
           json::array({json("not an entry"), json::parse(R"({"support_os": "10.0"})"), numberDate,
                        generalEntry("2024/2/21")})}}}},
       true, json::object(), true, 0, 1, "https://packages.example/nv/551.61.exe"},
      {"vendor list not an array", "old-nvidia-driver", {{"download_config", {{"NVIDIA", {{"url", "x"}}}}}}, true,
       json::object(), false, 0, 0, ""},
      {"new driver within the limit", "healthy-desktop",
       {{"download_config", {{"NVIDIA", json::array({generalEntry("2024/2/21")})}}}}, true, json::object(), false, 0, 0, ""},
      {"new driver, explicit upgrade ignores the limit", "healthy-desktop",
       {{"download_config", {{"NVIDIA", json::array({generalEntry("2024/2/21")})}}}}, false, json::object(), true, 0, 1,
       "https://packages.example/nv/551.61.exe"},
      {"new driver, explicit upgrade, nothing newer", "healthy-desktop",
       {{"download_config", {{"NVIDIA", json::array({generalEntry("2024/1/15")})}}}}, false, json::object(), false, 0, 0, ""},
      {"white list wins over a driver within the limit", "healthy-desktop",
       {{"white_list_card", {{"NVIDIA", json::array({whiteEntry("31.0.15.5123")})}}},
        {"download_config", {{"NVIDIA", json::array({generalEntry("2024/2/21")})}}}},
       true, json::object(), true, 1, 1, "https://packages.example/nv/552.22.exe"},
      {"white list for another version", "healthy-desktop",
       {{"white_list_card", {{"NVIDIA", json::array({whiteEntry("31.0.15.4601")})}}}}, true, json::object(), false, 0, 0, ""},
      {"white entry without url falls to the general list", "old-nvidia-driver",
       {{"white_list_card", {{"NVIDIA", json::array({whiteEntry("24.21.13.9826", "")})}}},
        {"download_config", {{"NVIDIA", json::array({generalEntry("2024/2/21")})}}}},
       true, json::object(), true, 0, 1, "https://packages.example/nv/551.61.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lists travel inside the video_driver_download_config switch, next to any per-vendor
    // update-type switch the case adds.
    json switches = c.extraSwitches;
    switches["video_driver_download_config"] = c.lists;
    seedSwitches(switches);
    // A new profile and a new UpdateDriver for each case, so the card list and limits from one
    // case never carry over.
    auto machine = platformFrom(c.machine);
    UpdateDriver cards(*machine);
    defaultLimits(cards);
    QString cardName;
    std::int32_t updateType = 0;
    // Starting at -1 shows that a successful decision actually writes the white-list flag, since
    // both 0 and 1 are valid results.
    std::int32_t isWhiteList = -1;
    DriverDownloadConfig config;
    const bool needed = cards.needUpdateGraphicsCardDriver("10DE", "2504", c.needLimitDriverDate, cardName, updateType,
                                                           isWhiteList, config);
    EXPECT_EQ(needed, c.needed);
    // The outputs are checked only on success; on failure the test asserts nothing about them.
    if (c.needed) {
      EXPECT_EQ(cardName, "NVIDIA GeForce RTX 3060");
      EXPECT_EQ(config.name, "NVIDIA GeForce RTX 3060");
      EXPECT_EQ(isWhiteList, c.isWhiteList);
      EXPECT_EQ(config.isWhiteList, c.isWhiteList);
      EXPECT_EQ(updateType, c.updateType);
      EXPECT_EQ(config.url, c.url);
    }
    DriverDownloadConfig again;
    // The same decision must come out of GetMatchDownloadConfig when the vendor and device IDs are
    // given in lower case.
    EXPECT_EQ(cards.GetMatchDownloadConfig("10de", "2504", c.needLimitDriverDate, again), c.needed)
        << "IDs in lower case";
  }
}

TEST_F(DecisionTest, DateLimitsByVendorAndTheirLogLines) {
  // One general entry dated 2024/2/21, so the driver of 2024-01-15 is always older than the offer;
  // only the date limits decide each case.
  seedSwitches({{"video_driver_download_config", {{"download_config", {{"NVIDIA", json::array({generalEntry("2024/2/21")})}}}}}});
  auto machine = platformFrom("healthy-desktop");  // driver of 2024-01-15
  const struct {
    const char* name;
    std::vector<std::array<int, 4>> limits;
    bool needed;
  } cases[] = {
      {"NVIDIA limit after the driver", {{0, 2019, 1, 1}, {1, 2024, 1, 16}}, true},
      {"NVIDIA limit on the driver's day", {{0, 2025, 1, 1}, {1, 2024, 1, 15}}, false},
      {"only the general limit", {{0, 2024, 2, 1}}, true},
      {"other vendors' limits do not count", {{0, 2019, 1, 1}, {2, 2025, 1, 1}, {3, 2025, 1, 1}}, false},
      // Nothing set at all: the zero date, and no driver is older than that.
      {"no limits", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateDriver cards(*machine);
    // Each tuple is index, year, month, day; cases that omit a vendor's index leave that limit
    // unset.
    for (const auto& [index, year, month, day] : c.limits) cards.SetDriverDateLimit(index, year, month, day);
    // Drains the lines logged while building the object, so the checks below see only this query's
    // lines.
    TraceCapture::take();
    DriverDownloadConfig config;
    EXPECT_EQ(cards.GetMatchDownloadConfig("10DE", "2504", true, config), c.needed);
    const std::vector<std::string> lines = TraceCapture::takeTexts();
    // needQueryConfigList follows the date decision: the list is searched only when the driver is
    // older than the applicable limit. In the case with NVIDIA at 2024-01-15 and the general limit
    // at 2025, the vendor limit wins, so the driver counts as current.
    EXPECT_TRUE(anyLineEndsWith(lines, std::string("needQueryConfigList:") + (c.needed ? "1" : "0")));
    EXPECT_TRUE(anyLineEndsWith(lines, std::string("vendorID:10DE deviceID:2504 needLimitDriverDate:1 needUpdate:") +
                                           (c.needed ? "1" : "0")));
    if (!c.needed) {
      // The date is logged without zero padding, as 2024-1-15.
      EXPECT_TRUE(anyLineEndsWith(lines, "current is not old driver 2024-1-15"));
    }
  }
}

TEST_F(DecisionTest, MissingCardsAndTheMainMonitor) {
  seedSwitches({{"video_driver_download_config", {{"download_config", {{"NVIDIA", json::array({generalEntry("2024/2/21")})}}}}}});
  // An empty array replaces the whole display device list (merge patch does not merge arrays), so
  // the machine has no cards at all.
  auto none = platformFrom("old-nvidia-driver", {{"devices", {{"display_devices", json::array()}}}});
  UpdateDriver noCards(*none);
  defaultLimits(noCards);
  DriverDownloadConfig config;
  EXPECT_FALSE(noCards.GetMatchDownloadConfig("10DE", "2504", true, config));
  EXPECT_TRUE(anyLineEndsWith(TraceCapture::takeTexts(), "m_vecGraphicsCard is empty"));
  // With no cards there is no main monitor, so it cannot be using an old driver.
  EXPECT_FALSE(noCards.isMainMonitorUseOldDriver());

  auto old = platformFrom("old-nvidia-driver");
  UpdateDriver cards(*old);
  defaultLimits(cards);
  // A card the machine does not have: the lookup fails, nothing is offered.
  EXPECT_FALSE(cards.GetMatchDownloadConfig("10DE", "2206", false, config));
  EXPECT_TRUE(anyLineEndsWith(TraceCapture::takeTexts(), "getDeviceInfo error"));
  // The main monitor's driver of 2018-06-20 is older than the 2019-01-01 limit set by
  // defaultLimits.
  EXPECT_TRUE(cards.isMainMonitorUseOldDriver());
  EXPECT_TRUE(anyLineEndsWith(TraceCapture::takeTexts(),
                              "isOldDriver:1 cur driver date:2018/6/20  limitDate:2019/1/1"));

  auto healthy = platformFrom("healthy-desktop");
  UpdateDriver current(*healthy);
  defaultLimits(current);
  EXPECT_FALSE(current.isMainMonitorUseOldDriver());
}

TEST_F(DecisionTest, VendorNamesDriverModelsAndUpdateTypes) {
  EXPECT_EQ(UpdateDriver::getVendorName(CardVendorType::NVIDIA), "NVIDIA");
  EXPECT_EQ(UpdateDriver::getVendorName(CardVendorType::AMD), "AMD");
  EXPECT_EQ(UpdateDriver::getVendorName(CardVendorType::Intel), "INTEL");
  EXPECT_EQ(UpdateDriver::getVendorName(CardVendorType::Unknown), "UNKNOWN");

  // The os patch replaces only the version members of the profile's os object, turning the example
  // desktop into Windows 7 build 7601.
  auto win7 = platformFrom("old-nvidia-driver", {{"os", {{"major", 6}, {"minor", 1}, {"build", 7601}}}});
  UpdateDriver cards(*win7);
  EXPECT_EQ(cards.getDriverType("10DE"), "standard") << "Windows 7 and 8 have no DCH drivers";
  // Vendor 8086 gets "unknown" even on Windows 7, while 10DE gets "standard".
  EXPECT_EQ(cards.getDriverType("8086"), "unknown");

  // On Windows 10 the driver's registry mark decides before the driver interface is asked
  // (here the interface's stand-in has no machine to answer from: "unknown").
  const struct {
    const char* name;
    json registry;
    const char* model;
  } models[] = {
      {"no mark", json::object(), "unknown"},
      {"NVIDIA's mark, key named in other case and with a trailing separator",
       {{R"(hkey_local_machine\system\currentcontrolset\services\NVLDDMKM\)", {{"dchuven", 4318}}}}, "dch"},
      {"another vendor's mark", {{R"(HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\nvlddmkm)", {{"DCHUVen", 4098}}}},
       "unknown"},
  };
  for (const auto& m : models) {
    SCOPED_TRACE(m.name);
    // Only the registry object changes per case; the example profile stays on its own Windows 10
    // version, so the registry rule applies.
    auto win10 = platformFrom("old-nvidia-driver", {{"registry", m.registry}});
    EXPECT_EQ(UpdateDriver(*win10).getDriverType("10DE"), m.model);
  }

  // The switches are seeded after cards was built, so these expectations show that
  // getUpdateDriverType reads the settings at call time. The AMD value is in lower case and still
  // selects the package download.
  seedSwitches({{"update_driver_type_AMD", "tos_download_package"}, {"update_driver_type_Intel", "other"}});
  EXPECT_EQ(cards.getUpdateDriverType("1002"), kUpdateDownloadPackage);
  EXPECT_EQ(cards.getUpdateDriverType("8086"), kUpdateOpenVendorPage);
  EXPECT_EQ(cards.getUpdateDriverType("10DE"), kUpdateOpenVendorPage) << "default: the vendor's page";
  // An ID with no known vendor also falls back to the vendor's page.
  EXPECT_EQ(cards.getUpdateDriverType("1A03"), kUpdateOpenVendorPage);
}

TEST_F(DecisionTest, TheHostApplicationUpdatesTheDriverOnItsOwn) {
  // The host application's stand-in beside this test records its starts under the per-user root.
  // User Account Control on asks for the elevated start; off, or unreadable, for the plain one.
  const std::string uacKey = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System\)";
  const struct {
    const char* name;
    json registry;
    const char* verb;
  } cases[] = {
      {"control unreadable", json::object(), "open"},
      {"control off", {{uacKey, {{"EnableLUA", 0}}}}, "open"},
      {"control on", {{uacKey, {{"EnableLUA", 1}}}}, "runas"},
  };
  // Counts the starts expected so far; the recordings stay under the same home across cases, so
  // each case waits for one more.
  std::size_t starts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto machine = platformFrom("healthy-desktop", {{"registry", c.registry}});
    UpdateDriver cards(*machine);
    TraceCapture::take();
    // The argument 2 is passed on to the new process as "-updateDriver 2", as the last check
    // shows.
    EXPECT_TRUE(cards.UpdateDriverInNewProcess(2));
    const std::vector<std::string> lines = TraceCapture::takeTexts();
    EXPECT_TRUE(anyLineEndsWith(lines, std::string("ShellExecuteEx verb:") + c.verb));
    EXPECT_TRUE(anyLineEndsWith(lines, "ShellExecuteEx success"));
    EXPECT_TRUE(anyLineEndsWith(lines, "ShellExecuteEx ret:1"));
    ++starts;
    ASSERT_TRUE(
        lumo::testkit::waitUntil([&] { return lumo::testkit::hostAppStarts(home_.path()).size() == starts; }, 10000));
    EXPECT_EQ(lumo::testkit::hostAppStarts(home_.path()).back().arguments, (QStringList{"-updateDriver", "2"}));
  }
}

// --- system update packages ------------------------------------------------------

TEST_F(DecisionTest, SystemUpdatePackagesOnListedWindowsVersions) {
  const json win7 = {{"major", 6}, {"minor", 1}, {"build", 7601}};
  const struct {
    const char* name;
    json os;
    json wmi;
    json switches;
    int missing;
  } cases[] = {
      {"all installed", win7, {{"hot_fixes", "KB4474419, KB4532945"}}, json::object(), 0},
      {"installed in other case", win7, {{"hot_fixes", "kb4474419 kb4532945"}}, json::object(), 0},
      {"one missing", win7, {{"hot_fixes", "KB4474419"}}, json::object(), 1},
      {"none installed", win7, json::object(), json::object(), 1},
      {"query fails: nothing counts as installed", win7,
       {{"hot_fixes", "KB4474419 KB4532945"}, {"cimv2", {{"query", "E_FAIL"}}}}, json::object(), 1},
      {"Windows 10 is not listed", {{"major", 10}, {"minor", 0}, {"build", 19045}}, json::object(), json::object(), 0},
      {"lists from the switches", {{"major", 10}, {"minor", 0}, {"build", 19045}}, {{"hot_fixes", "KB1"}},
       {{"win7_need_check_version", "6.1.7601;10.0.19045"}, {"win7_need_pack_list", "KB1;KB2"}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeding even an empty object resets the service, so switches from the previous case cannot
    // leak into this one.
    seedSwitches(c.switches);
    // Both the os version and the firmware WMI answers are patched per case; the cimv2 member
    // makes that namespace's query fail.
    auto machine = platformFrom("old-nvidia-driver", {{"os", c.os}, {"firmware", {{"wmi", c.wmi}}}});
    Win7PackCheck check(*machine);
    // Must follow seedSwitches: the version and package lists are read from the settings here, and
    // "lists from the switches" expects them to replace the defaults.
    check.loadSwitches();
    EXPECT_EQ(check.check(), c.missing);
  }
  auto machine = platformFrom("old-nvidia-driver", {{"os", win7}});
  Win7PackCheck check(*machine);
  // Spaces around the semicolon-separated versions are trimmed, so 6.1.7601 still matches the
  // machine.
  check.setVersionList(" 6.1.7601 ; 6.1.7600");
  // With no packages listed, nothing can be missing, so check() returns 0 even on a listed
  // version.
  check.setPackList("");
  TraceCapture::take();
  EXPECT_EQ(check.check(), 0);
  EXPECT_TRUE(anyLineEndsWith(TraceCapture::takeTexts(), "os_version : 6.1.7601"));
}

// --- the detector ----------------------------------------------------------------

TEST(GraphicsDriverUpdateDetector, OutcomesOverAFakeContext) {
  DriverDownloadConfig offer;
  offer.name = "NVIDIA GeForce RTX 3060";
  offer.url = "https://packages.example/nv/551.61.exe";
  offer.isWhiteList = 1;
  const struct {
    const char* name;
    bool forced;
    bool packMissing;
    bool needed;
    int answer;
    bool needUpdateDriver;
    bool decisionAsked;
  } cases[] = {
      {"forced failure", true, false, true, 0, false, false},
      {"system packages missing", false, true, true, 1, true, false},
      {"update needed", false, false, true, 0, true, true},
      {"driver current", false, false, false, 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDetectorContext context;
    context.cards.cards = {cardOf(CardVendorType::NVIDIA)};
    // The card list and primary position give the info JSON a first graphics card whose driver
    // version the check below reads.
    context.cards.primaryPosition = 1;
    if (c.forced) context.forcedFailures.insert("UpdateDriver");
    context.updatePackMissing = c.packMissing;
    context.driverUpdateNeeded = c.needed;
    context.updateCardName = offer.name;
    context.updateType = 2;
    context.updateFromWhiteList = 1;
    context.updateConfig = offer;
    // The final argument true asks for the date limit, which is why the recorded question ends in
    // 1.
    GraphicsDriverUpdateDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context, "10DE", "2504", true);
    EXPECT_EQ(detector.checkInternal(), c.answer);
    EXPECT_EQ(detector.getResult(), c.answer);
    EXPECT_EQ(detector.needUpdateDriver(), c.needUpdateDriver);
    EXPECT_EQ(context.driverUpdateQuestions, c.decisionAsked ? std::vector<std::string>{"10DE 2504 1"}
                                                             : std::vector<std::string>{});
    const json info = detector.getInfoJson();
    EXPECT_EQ(info["result"], (json{{"needUpdateDriver", c.needUpdateDriver}}));
    EXPECT_EQ(info["settings"], (json{{"checkUpdateDriver", 1}}));
    EXPECT_EQ(info["sys_env"]["graphics_card"][0]["driver_version"], "31.0.15.3623");
    if (c.decisionAsked && c.needed) {
      EXPECT_EQ(detector.cardName(), "NVIDIA GeForce RTX 3060");
      EXPECT_EQ(detector.updateType(), 2);
      EXPECT_EQ(detector.isWhiteList(), 1);
      EXPECT_EQ(detector.driverConfig().url, offer.url);
      EXPECT_FALSE(detector.title().isEmpty());
    } else {
      EXPECT_TRUE(detector.driverConfig().url.isEmpty());
    }
  }
}

// With the CheckUpdateDriver switch off, the detector skips the check entirely, even though the
// context would report that an update is needed.
TEST(GraphicsDriverUpdateDetector, SwitchedOffItDecidesNothing) {
  FakeDetectorContext context;
  context.switches[DetectorContext::Switch::CheckUpdateDriver] = false;
  context.driverUpdateNeeded = true;
  GraphicsDriverUpdateDetector detector(nullptr, nullptr, DetectorBase::kModeDriverUpdate, context, "10DE", "2504",
                                        false);
  EXPECT_FALSE(detector.needCheck());
  EXPECT_EQ(detector.checkInternal(), 0) << "a switched-off check keeps its initial result";
  EXPECT_TRUE(context.driverUpdateQuestions.empty());
  EXPECT_EQ(detector.settingsJson(), (json{{"checkUpdateDriver", 0}}));
  // applyDefault(false) is expected to return 1 when the check is switched off.
  EXPECT_EQ(detector.applyDefault(false), 1);
}

// Constructed with the final flag false, so the question carries 0 and the date limit is not
// applied; the IDs are passed on as given, in lower case.
TEST(GraphicsDriverUpdateDetector, ExplicitUpgradeAsksWithoutTheDateLimit) {
  FakeDetectorContext context;
  GraphicsDriverUpdateDetector detector(nullptr, nullptr, DetectorBase::kModeDriverUpdate, context, "10de", "2504",
                                        false);
  detector.checkInternal();
  EXPECT_EQ(context.driverUpdateQuestions, std::vector<std::string>{"10de 2504 0"});
}

}  // namespace
