/*
 * Tests the display-card list that UpdateDriver builds and the decisions it makes from that list,
 * and also the device-id text helpers, the em:: GPU, CPU, memory and audio probes, and DeviceInfo.
 * Machines come from JSON profiles loaded into ProfilePlatform, or from the real host. Every trace
 * line is copied into a shared buffer. A test drains that buffer with takeLines before the call
 * under test, then checks for exact messages with logged or countLogged. CardsTest gives each test
 * its own temporary home. Its config folder holds the settings cache, which carries the feature
 * switches, and the globalSetting INI file. The two thread tests check that readers only ever see
 * a complete card list.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deviceinfo/DeviceIdText.h"
#include "deviceinfo/DeviceInfo.h"
#include "deviceinfo/EmAudioInfo.h"
#include "deviceinfo/EmCpuInfo.h"
#include "deviceinfo/EmGpuInfo.h"
#include "deviceinfo/EmMemoryInfo.h"
#include "deviceinfo/UpdateDriver.h"
#include "platform/LumoConfig.h"
#include "platform/host/HostPlatform.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "settings/SettingsService.h"
#include "system_wrappers/TraceLog.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"
#include "tests/kit/TraceEnvironment.h"

// The display-card list, its lookups and the integrated/discrete decision,
// the em:: wrappers and DeviceInfo, over machine profiles (inline ones for
// single branches, the example machines for whole lookups) and the host.

namespace {

using lumo::testkit::TempHome;
using nlohmann::json;
using platform::profile::ProfilePlatform;

// --- trace capture ----------------------------------------------------------

std::mutex g_linesMutex;
// Holds every captured trace line. Lines can be traced from any thread, so every read or write of
// this buffer holds g_linesMutex.
std::vector<std::string> g_lines;

// Callback handed to TraceEnvironment. It ignores the first argument and drops lines that have a
// null module. It copies exactly `length` bytes of the text, so the text does not need a
// terminating NUL.
void captureLine(std::uint32_t, const char* module, const char* text, std::size_t length) {
  if (!module) return;
  std::lock_guard<std::mutex> lock(g_linesMutex);
  g_lines.emplace_back(text, length);
}

// Swaps the buffer for an empty vector while holding the lock. It returns everything captured so
// far and leaves the buffer empty. Tests call it first to throw away earlier output, so any match
// afterwards belongs to the step under test.
std::vector<std::string> takeLines() {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  return std::exchange(g_lines, {});
}

// True when some line ends with `message` after its "(file:line,function) " prefix.
bool logged(const std::vector<std::string>& lines, const std::string& message) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    // Finds the first ") " in the line, which ends the "(file:line,function)" prefix. A line
    // without ") " never matches.
    const std::size_t close = l.find(") ");
    // This is exact equality, not a substring search. "problem:22" does not match "problem:223",
    // and "leave" only matches a line whose whole message is leave.
    return close != std::string::npos && l.substr(close + 2) == message;
  });
}

// Uses the same matching rule as logged but counts the matches. The CPU test uses it to prove that
// a failure is traced exactly once across repeated calls.
std::size_t countLogged(const std::vector<std::string>& lines, const std::string& message) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    const std::size_t close = l.find(") ");
    return close != std::string::npos && l.substr(close + 2) == message;
  }));
}

// Registering at static-initialisation time installs the capture before any test runs. The
// variable only exists to force that call. googletest takes ownership of the environment object.
[[maybe_unused]] testing::Environment* const g_traceEnvironment =
    testing::AddGlobalTestEnvironment(new lumo::testkit::TraceEnvironment("GraphicsCardsTest", captureLine));

// --- machines -----------------------------------------------------------------

std::unique_ptr<ProfilePlatform> platformFrom(const json& profile) {
  // Adds a name and an empty os object, so inline profiles only need to describe the devices a
  // test exercises. Dumping and re-parsing sends the JSON through the same parser that profile
  // files use, with "inline.json" as the file name in error text.
  json whole = profile;
  whole["name"] = "inline";
  whole["os"] = json::object();
  const platform::ProfileLoadResult r = platform::parseMachineProfile(whole.dump(), "inline.json");
  // A parse failure is only a non-fatal failure. A platform is still built from r.profile, so the
  // test goes on and its own expectations report what is missing.
  if (!r.ok) ADD_FAILURE() << r.error;
  return std::make_unique<ProfilePlatform>(r.profile);
}

// Loads a named example machine from the path the test kit gives for it. Failures are handled the
// same way as in platformFrom.
std::unique_ptr<ProfilePlatform> examplePlatform(const char* name) {
  const platform::ProfileLoadResult r =
      platform::loadMachineProfile(lumo::testkit::machineProfile(name).toStdString());
  if (!r.ok) ADD_FAILURE() << r.error;
  return std::make_unique<ProfilePlatform>(r.profile);
}

json display(const std::string& instanceId, bool primary = false) {
  return {{"instance_id", instanceId}, {"primary", primary}, {"driver_version", "1.2.3.4"}, {"driver_desc", "card"}};
}

// Builds an adapter entry whose description is "GPU " followed by the device id. luidLow is what a
// memory-counter sample from sample() is matched against, and luidHigh defaults to 0.
json adapter(const char* vendor, const char* device, unsigned luidLow, int luidHigh = 0) {
  return {{"description", std::string("GPU ") + device}, {"vendor_id", vendor}, {"device_id", device},
          {"luid_low", luidLow}, {"luid_high", luidHigh}};
}

json sample(unsigned luidLow, unsigned long long value) {
  char name[64];
  // Builds the counter instance name with a zero high part and luidLow as 8 upper-case hex digits.
  // For example, sample(100, 10) gives "luid_0x00000000_0x00000064_phys_0", because 100 is 0x64,
  // and that name resolves to the adapter whose luid_low is 100.
  std::snprintf(name, sizeof name, "luid_0x00000000_0x%08X_phys_0", luidLow);
  return {{"instance", name}, {"value", value}};
}

// These are full instance ids of the form PCI\VEN_&DEV_&SUBSYS_&REV_\suffix. They are long enough
// to slice. The part before the second backslash is what getMainMonitorDeviceID returns for a
// primary card.
constexpr char kIntel9A49[] = "PCI\\VEN_8086&DEV_9A49&SUBSYS_0A2A1028&REV_01\\3&11583659&0&10";
constexpr char kIntel56A0[] = "PCI\\VEN_8086&DEV_56A0&SUBSYS_10208086&REV_08\\6&3A6B1F2&0&00080008";
constexpr char kNvidia2504[] = "PCI\\VEN_10DE&DEV_2504&SUBSYS_397D1462&REV_A1\\4&2B8F3A1C&0&0008";

// Each test gets a fresh configuration folder and settings cache.
class CardsTest : public testing::Test {
 protected:
  // Clears any settings cache left by an earlier test, and throws away trace lines captured before
  // this test.
  void SetUp() override {
    settings::resetSettingsForTests();
    takeLines();
  }
  // TearDown runs before home_ is destroyed, so the settings cache is dropped while its folder
  // still exists.
  void TearDown() override { settings::resetSettingsForTests(); }

  // Writes the switch members under feature_gray_config into the cache file, then has the settings
  // read from LumoConfig's config path. The switches only take effect if that path is home_'s
  // config folder. When this is repeated inside a loop, resetSettingsForTests must come first, as
  // CardTypeDecision does.
  void seedSwitches(const json& members) {
    lumo::testkit::writeFile(home_.configDir() + "/" + settings::kCacheFileName,
                             QByteArray::fromStdString(json{{"feature_gray_config", members}}.dump()));
    settings::initSettings({LumoConfig::path::getConfigPath().toStdString()});
  }

  // sync writes the value to disk before the QSettings object is destroyed. TwoIntelCards stores a
  // value after the driver already exists and the answer still changes, so the driver reads the
  // file each time it is asked.
  void storeGlobalSetting(const char* key, const char* value) {
    QSettings ini(home_.configDir() + "/globalSetting", QSettings::IniFormat);
    ini.setValue(key, value);
    ini.sync();
  }

  TempHome home_;
};

// --- pure texts -----------------------------------------------------------------

TEST(DeviceText, VendorTypes) {
  // Vendor-id lookup ignores case, as "10de" shows. Both 1002 and 1022 map to AMD. Anything else
  // is Unknown: a 0x prefix, a fifth digit, an empty string, and 1ED5 even though
  // UnknownPrimaryCard treats 1ED5 as a known vendor by default.
  const struct {
    const char* id;
    CardVendorType type;
  } ids[] = {{"8086", CardVendorType::Intel},  {"10DE", CardVendorType::NVIDIA}, {"10de", CardVendorType::NVIDIA},
             {"1002", CardVendorType::AMD},    {"1022", CardVendorType::AMD},    {"1ED5", CardVendorType::Unknown},
             {"", CardVendorType::Unknown},    {"0x8086", CardVendorType::Unknown}, {"80866", CardVendorType::Unknown}};
  for (const auto& c : ids) EXPECT_EQ(vendorTypeFromId(c.id), c.type) << c.id;
  // Name lookup also ignores case. A name that is not listed, or is empty, gives Unknown.
  const struct {
    const char* name;
    CardVendorType type;
  } names[] = {{"NVIDIA", CardVendorType::NVIDIA}, {"nvidia", CardVendorType::NVIDIA}, {"Intel", CardVendorType::Intel},
               {"amd", CardVendorType::AMD},       {"Apple", CardVendorType::Unknown},  {"", CardVendorType::Unknown}};
  for (const auto& c : names) EXPECT_EQ(vendorTypeFromName(c.name), c.type) << c.name;
}

TEST(DeviceText, InstanceIdSlicing) {
  const struct {
    std::string id;
    bool sliced;
    const char* vendor;
    const char* device;
    bool pci;
  } cases[] = {
      {kNvidia2504, true, "10DE", "2504", true},
      {"PCI\\VEN_8086&DEV_9A49", true, "8086", "9A49", true},  // exactly 21
      {"PCI\\VEN_8086&DEV_9A4", false, "", "", true},          // 20
      {"pci\\ven_8086&dev_9a49&x", true, "8086", "9a49", true},
      {"ROOT\\BasicDisplay\\0000", true, "BasicD", "", false},  // sliced but not PCI; see below
      {"", false, "", "", false},
      {"PCI\\VE", false, "", "", false},
  };
  // Slicing needs at least 21 characters. "PCI\VEN_8086&DEV_9A49" is exactly 21 and slices, while
  // the same id cut to 20 does not. The "pci\" case shows that a lower-case prefix is accepted and
  // that the sliced ids keep their original case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // vendor and device start out non-empty, so a failed slice has to clear them and cannot simply
    // leave them untouched.
    std::string vendor = "x", device = "y";
    EXPECT_EQ(device_text::sliceInstanceId(c.id, vendor, device), c.sliced);
    // Vendor and device are only checked for PCI ids. For the ROOT id, the vendor in the table is
    // never asserted.
    if (c.sliced && c.pci) {
      EXPECT_EQ(vendor, c.vendor);
      EXPECT_EQ(device, c.device);
    }
    if (!c.sliced) {
      EXPECT_TRUE(vendor.empty() && device.empty());
    }
    // isPciInstanceId is separate from slicing. The 20-character PCI id counts as PCI but does not
    // slice, while the six-character "PCI\VE" does not count as PCI.
    EXPECT_EQ(device_text::isPciInstanceId(c.id), c.pci);
  }
}

TEST(DeviceText, HexIdsDatesVersionsAndLuidNames) {
  // parseHexId accepts upper or lower case and an optional 0x prefix. An empty string, non-hex
  // characters, a minus sign and the 11-digit string all fail.
  EXPECT_EQ(device_text::parseHexId("10DE"), 0x10DEu);
  EXPECT_EQ(device_text::parseHexId("10de"), 0x10DEu);
  EXPECT_EQ(device_text::parseHexId("0x8086"), 0x8086u);
  for (const char* bad : {"", "zz", "10DG", "-1", "12345678901"}) EXPECT_FALSE(device_text::parseHexId(bad)) << bad;

  // True only when the instance id starts with the whole primary id. An instance id shorter than
  // the primary, a different prefix, or an empty primary all give false.
  EXPECT_TRUE(device_text::beginsWithPrimaryId(kNvidia2504, "PCI\\VEN_10DE&DEV_2504&SUBSYS_397D1462&REV_A1"));
  EXPECT_FALSE(device_text::beginsWithPrimaryId("PCI\\VEN_10DE", "PCI\\VEN_10DE&DEV_2504"));
  EXPECT_FALSE(device_text::beginsWithPrimaryId(kIntel9A49, "PCI\\VEN_10DE"));
  EXPECT_FALSE(device_text::beginsWithPrimaryId(kIntel9A49, ""));

  // 2023-05-09 00:00 and 2024-02-29 13:14:15.678 UTC as FILETIME ticks.
  const SystemTime may = device_text::fileTimeToSystemTime(133280640000000000ULL);
  // The date text is year/month/day without zero padding.
  EXPECT_EQ(device_text::driverDateText(may), "2023/5/9");
  EXPECT_EQ(may.dayOfWeek, 2);  // a Tuesday
  // The leap-day case also checks that the hour and the milliseconds survive the tick conversion,
  // not just the date.
  const SystemTime leap = device_text::fileTimeToSystemTime(133536860556780000ULL);
  EXPECT_EQ(device_text::driverDateText(leap), "2024/2/29");
  EXPECT_EQ(leap.hour, 13);
  EXPECT_EQ(leap.milliseconds, 678);
  // Tick 0 is the FILETIME epoch, so it becomes 1601/1/1.
  EXPECT_EQ(device_text::driverDateText(device_text::fileTimeToSystemTime(0)), "1601/1/1");

  // Each 16-bit group of the 64-bit value becomes one field, from high to low. The groups 0x001F,
  // 0x0000, 0x000F and 0x140B give 31.0.15.5131.
  EXPECT_EQ(device_text::umdVersionText(0x001F0000000F140BULL), "31.0.15.5131");
  // With every bit set, each field is 65535, so each field is read as unsigned.
  EXPECT_EQ(device_text::umdVersionText(~0ULL), "65535.65535.65535.65535");

  const struct {
    const char* name;
    std::vector<std::uint64_t> numbers;
  } names[] = {{"luid_0x00000000_0x0000EAEA_phys_0", {0, 0xEAEA}},
               {"luid_0x0000EAEA_phys_0", {0xEAEA}},
               {"luid_0x1_0X2_0x3", {1, 2, 3}},
               {"luid_0x_0xg", {}},
               {"", {}},
               {"luid_0x00000000000000000001_0x123456789ABCDEF01", {1}}};
  // Collects each 0x- or 0X-prefixed run of hex digits, in order. "0x" with no digits, or followed
  // by g, adds nothing. In the last case, 20 digits that hold the value 1 are kept, while the
  // 17-digit run, which needs more than 64 bits, is dropped.
  for (const auto& c : names) EXPECT_EQ(device_text::hexNumbersInName(c.name), c.numbers) << c.name;

  // Joins the entries with '&' and skips empty ones, so there is never a leading, trailing or
  // doubled separator. An empty list gives an empty string.
  EXPECT_EQ(device_text::joinNonEmpty({"a", "", "b", ""}), "a&b");
  EXPECT_EQ(device_text::joinNonEmpty({"", "a"}), "a");
  EXPECT_EQ(device_text::joinNonEmpty({}), "");
}

TEST(LuidMatch, PicksTheAdapterAndSkipsMicrosoft) {
  std::vector<em::GpuEntry> adapters(3);
  // The 1414 entry comes first and shares luidLow E99A with the 8086 card. The lookup therefore
  // cannot just take the first LUID match.
  adapters[0].vendorIdHex = "1414";  // same LUID as the Intel one: must be skipped
  adapters[0].deviceIdHex = "008C";
  adapters[0].luidLow = 0xE99A;
  adapters[1].vendorIdHex = "8086";
  adapters[1].deviceIdHex = "9A49";
  adapters[1].luidLow = 0xE99A;
  adapters[2].vendorIdHex = "10DE";
  adapters[2].deviceIdHex = "25A2";
  adapters[2].luidLow = 0xEB3A;
  adapters[2].luidHigh = 1;
  // A name has to hold exactly two hex numbers, and the pair matches an adapter's low and high
  // parts in either order. One number or three numbers fail with "luidVector size!=2". A valid
  // pair that no adapter has fails with "not find device". On every failure, vendor and device
  // stay empty.
  const struct {
    const char* name;
    bool found;
    const char* vendor;
    const char* device;
    const char* logLine;
  } cases[] = {
      {"luid_0x00000000_0x0000E99A_phys_0", true, "8086", "9A49", nullptr},
      {"luid_0x0000EB3A_0x00000001_phys_0", true, "10DE", "25A2", nullptr},  // order does not matter
      {"luid_0x00000001_0x0000EB3A_phys_0", true, "10DE", "25A2", nullptr},
      {"luid_0x0000E99A_phys_0", false, "", "", "luidVector size!=2"},
      {"luid_0x0_0x0000E99A_0x0", false, "", "", "luidVector size!=2"},
      {"luid_0x00000000_0x00001234_phys_0", false, "", "", "not find device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drains the buffer at the start of each case, so an expected line is only found if this case
    // traced it.
    takeLines();
    std::string vendor, device;
    EXPECT_EQ(em::GetDeiveIDFromLuidHelper(c.name, adapters, vendor, device), c.found);
    EXPECT_EQ(vendor, c.vendor);
    EXPECT_EQ(device, c.device);
    if (c.logLine) {
      EXPECT_TRUE(logged(takeLines(), c.logLine));
    }
  }
}

// --- enumeration ------------------------------------------------------------------

TEST_F(CardsTest, EnumerationKeepsOddDevicesAndCountsSkippedOnes) {
  // Five display devices, in enumeration order: a non-PCI root device, one whose instance-id read
  // fails, a PCI id too short to slice, the 10DE card with problem code 22 and a date but no
  // version, and the primary 9A49 card. Only the last three are kept.
  auto machine = platformFrom({{"devices",
                                {{"display_devices",
                                  {display("ROOT\\BasicDisplay\\0000"),
                                   {{"instance_id", kIntel9A49}, {"instance_id_fails", true}},
                                   display("PCI\\VEN_1234&DEV_5"),
                                   {{"instance_id", kNvidia2504}, {"problem_code", 22}, {"driver_date", "2023-05-09"}},
                                   display(kIntel9A49, true)}}}}});
  UpdateDriver driver(*machine);
  ASSERT_TRUE(driver.generateGraphcisCardInfo());
  // Taken right after generation, so `lines` holds every trace produced by the enumeration.
  const std::vector<std::string> lines = takeLines();
  const auto cards = driver.getAllGraphicsDeviceInfo();
  ASSERT_EQ(cards.size(), 3u);

  EXPECT_EQ(cards[0].index, 3u);  // 1-based, the skipped ones counted
  EXPECT_EQ(cards[0].instanceId, "PCI\\VEN_1234&DEV_5");
  // The short PCI id is kept, but its vendor and device stay empty because it has fewer than 21
  // characters.
  EXPECT_TRUE(cards[0].vendorId.empty() && cards[0].deviceId.empty());

  // A non-zero problem code marks the card disabled. The card has one driver entry, with
  // curDriverIndex set to 1. The date text comes from driver_date, and the version is empty
  // because this entry gives none.
  EXPECT_EQ(cards[1].problemCode, 22);
  EXPECT_TRUE(cards[1].isDisabled);
  EXPECT_FALSE(cards[1].isPrimary);
  ASSERT_EQ(cards[1].drivers.size(), 1u);
  EXPECT_EQ(cards[1].curDriverIndex, 1);
  EXPECT_EQ(cards[1].drivers[0].driverDateText, "2023/5/9");
  EXPECT_EQ(cards[1].drivers[0].driverDate.year, 2023);
  EXPECT_TRUE(cards[1].drivers[0].driverVersion.empty());

  EXPECT_EQ(cards[2].index, 5u);
  EXPECT_TRUE(cards[2].isPrimary);
  EXPECT_EQ(cards[2].vendorType, CardVendorType::Intel);
  EXPECT_EQ(cards[2].drivers[0].driverVersion, "1.2.3.4");

  EXPECT_TRUE(logged(lines, "not pci device ROOT\\BasicDisplay\\0000"));
  EXPECT_TRUE(logged(lines, "CM_Get_Device_ID error"));
  EXPECT_TRUE(logged(lines, "problem:22"));
  // Messages are compared exactly, so the double space inside this one has to match as well.
  EXPECT_TRUE(logged(lines, "cr=37  type=0"));
  EXPECT_TRUE(logged(lines, "SetupDiEnumDeviceInfo deviceIndex=5"));
  EXPECT_TRUE(logged(lines, "deviceID:PCI\\VEN_8086&DEV_9A49&SUBSYS_0A2A1028&REV_01"));
  EXPECT_TRUE(logged(lines, "leave"));

  GraphicsDeviceInfo info;
  // The main-monitor lookup returns the primary card, the fifth device, with the desc that
  // display() filled in.
  ASSERT_TRUE(driver.getMainMonitorDeviceInfo(info));
  EXPECT_EQ(info.deviceId, "9A49");
  EXPECT_EQ(info.driverDesc, "card");
}

TEST_F(CardsTest, DisplayClassThatCannotBeOpened) {
  // display_class_fails makes the display-class query itself fail, before any device is looked at.
  auto machine = platformFrom({{"devices", {{"display_class_fails", true}}}});
  UpdateDriver driver(*machine);
  EXPECT_FALSE(driver.generateGraphcisCardInfo());
  EXPECT_TRUE(logged(takeLines(), "SetupDiGetClassDevsW error"));
  EXPECT_TRUE(driver.generateGraphcisCardInfo());  // generated once, then reused
}

TEST_F(CardsTest, EmptyListAnswersNotFound) {
  auto machine = platformFrom(json::object());
  UpdateDriver driver(*machine);
  GraphicsDeviceInfo info;
  std::string vendor, device;
  // getMainMonitorDeviceID returns a QString, which is empty when there is no card.
  EXPECT_TRUE(driver.getMainMonitorDeviceID().isEmpty());
  EXPECT_TRUE(logged(takeLines(), "primary device is empty"));
  EXPECT_FALSE(driver.getDeviceInfo("10DE", "2504", info));
  EXPECT_FALSE(driver.getDeviceInfoByVendorType(CardVendorType::NVIDIA, info));
  EXPECT_TRUE(logged(takeLines(), "m_vecGraphicsCard is empty"));
  EXPECT_FALSE(driver.getMainMonitorDeviceInfo(info));
  EXPECT_FALSE(driver.getDiscreteCard(vendor, device));
  EXPECT_FALSE(driver.getIntegratedCard(vendor, device));
  // An empty list counts as using the discrete card, the same answer a single card gets in
  // UseOfTheDiscreteCard, while hasUnknowGraphicsCard is false.
  EXPECT_TRUE(driver.IsUseDiscreteGraphicsCard());
  EXPECT_FALSE(driver.hasUnknowGraphicsCard());
  EXPECT_TRUE(logged(takeLines(), "m_vecGraphicsCard is empty"));
}

TEST_F(CardsTest, DeviceLookupParsesIdsAsHex) {
  auto machine = platformFrom({{"devices", {{"display_devices", {display(kIntel9A49, true), display(kNvidia2504)}}}}});
  UpdateDriver driver(*machine);
  const struct {
    const char* vendor;
    const char* device;
    bool found;
    const char* instance;
    const char* logLine;
  } cases[] = {{"10de", "2504", true, kNvidia2504, nullptr},
               {"0x8086", "9a49", true, kIntel9A49, nullptr},
               {"8086", "2504", false, "", nullptr},
               {"zz", "2504", false, "", "strVendorID toint fail"},
               {"10DE", "", false, "", "strDeviceID toint fail"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + ":" + c.device);
    takeLines();
    GraphicsDeviceInfo info;
    EXPECT_EQ(driver.getDeviceInfo(c.vendor, c.device, info), c.found);
    // info is created fresh for each case, so a failed lookup must leave instanceId empty.
    EXPECT_EQ(info.instanceId, c.instance);
    if (c.logLine) {
      EXPECT_TRUE(logged(takeLines(), c.logLine));
    }
  }
  GraphicsDeviceInfo info;
  // Returns the first card of the asked vendor type. With no card of that type the lookup fails.
  ASSERT_TRUE(driver.getDeviceInfoByVendorType(CardVendorType::NVIDIA, info));
  EXPECT_EQ(info.deviceId, "2504");
  EXPECT_FALSE(driver.getDeviceInfoByVendorType(CardVendorType::AMD, info));
}

// --- integrated or discrete ---------------------------------------------------------

TEST_F(CardsTest, CardTypeDecision) {
  const json twoIntel = {{"display_devices", {display(kIntel9A49, true), display(kIntel56A0)}}};
  // The 1414 adapter shares luid 100 with 9A49. Samples for luid 100 must still resolve to the
  // 8086 card, as the LuidMatch test requires.
  const json twoIntelAdapters = {{"adapters", {adapter("8086", "9A49", 100), adapter("8086", "56A0", 200),
                                               adapter("1414", "8C", 100)}}};
  // Builds the two 8086 cards and their adapters, plus the given dedicated-memory samples.
  auto withCounters = [&](const json& dedicated) {
    json devices = twoIntel;
    devices["gpu_memory_counters"] = {{"dedicated", dedicated}};
    return json{{"devices", devices}, {"dxgi", twoIntelAdapters}};
  };
  struct Case {
    const char* name;
    json machine;
    json switches;          // feature_gray_config members
    const char* stored;     // globalSetting value of the asked card, nullptr: none
    const char* vendor;
    const char* device;
    GraphicsCardType expected;
  };
  // What the cases show: a stored globalSetting value, matched without regard to case, decides
  // even against memory. An unrecognised stored value falls through. A vendor in the discrete list
  // is Discrete; 10DE is in the default list, and a remote discrete_card_vendor_list separated by
  // ';' replaces it. Otherwise the card with the largest non-zero dedicated sample is Discrete, a
  // tie keeps the earlier sample (luid 100, so 9A49), and having no counters gives Integrated.
  const Case cases[] = {
      {"NVIDIA is in the default discrete list", json::object(), json::object(), nullptr, "10DE", "2504",
       GraphicsCardType::Discrete},
      {"lower-case vendor still in the list", json::object(), json::object(), nullptr, "10de", "2504",
       GraphicsCardType::Discrete},
      {"remote list without NVIDIA", json::object(), {{"discrete_card_vendor_list", "1ED5"}}, nullptr, "10DE", "2504",
       GraphicsCardType::Integrated},
      {"remote list naming a new vendor", json::object(), {{"discrete_card_vendor_list", "1ed5;ABCD"}}, nullptr,
       "ABCD", "0001", GraphicsCardType::Discrete},
      {"unknown vendor", json::object(), json::object(), nullptr, "1234", "0001", GraphicsCardType::Integrated},
      {"stored discrete", {{"devices", twoIntel}}, json::object(), "Discrete", "8086", "56A0",
       GraphicsCardType::Discrete},
      {"stored integrated wins over memory", withCounters(json::array({sample(200, 500)})), json::object(), "INTEGRATED", "8086",
       "56A0", GraphicsCardType::Integrated},
      {"stored nonsense falls through", {{"devices", {{"display_devices", {display(kIntel56A0)}}}}}, json::object(),
       "maybe", "8086", "56A0", GraphicsCardType::Integrated},
      {"one Intel card", {{"devices", {{"display_devices", {display(kIntel56A0)}}}}}, json::object(), nullptr, "8086",
       "56A0", GraphicsCardType::Integrated},
      {"most dedicated memory", withCounters({sample(100, 10), sample(200, 500)}), json::object(), nullptr, "8086",
       "56A0", GraphicsCardType::Discrete},
      {"less dedicated memory", withCounters({sample(100, 10), sample(200, 500)}), json::object(), nullptr, "8086",
       "9A49", GraphicsCardType::Integrated},
      {"equal values: the first stays", withCounters({sample(100, 300), sample(200, 300)}), json::object(), nullptr,
       "8086", "9A49", GraphicsCardType::Discrete},
      {"equal values: the second loses", withCounters({sample(100, 300), sample(200, 300)}), json::object(), nullptr,
       "8086", "56A0", GraphicsCardType::Integrated},
      {"zero never wins", withCounters({sample(100, 0), sample(200, 0)}), json::object(), nullptr, "8086", "9A49",
       GraphicsCardType::Integrated},
      {"no counters at all", {{"devices", twoIntel}}, json::object(), nullptr, "8086", "9A49",
       GraphicsCardType::Integrated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings, switches and the stored file are all reset for each case, so nothing from one case
    // leaks into the next.
    settings::resetSettingsForTests();
    seedSwitches(c.switches);
    QFile::remove(home_.configDir() + "/globalSetting");
    // The key is vendor_device in lower case, for example "8086_56a0" for the stored cases.
    if (c.stored) storeGlobalSetting(QString("%1_%2").arg(c.vendor, c.device).toLower().toUtf8().constData(), c.stored);
    auto machine = platformFrom(c.machine);
    UpdateDriver driver(*machine);
    takeLines();
    EXPECT_EQ(driver.GetGraphicsCardType(c.vendor, c.device), c.expected);
    const std::vector<std::string> lines = takeLines();
    // The decision trace ends with card_type as the enum's integer value.
    EXPECT_TRUE(logged(lines, std::string("vendor_id:") + c.vendor + " device_id:" + c.device +
                                  " card_type:" + std::to_string(static_cast<int>(c.expected))));
  }
}

TEST_F(CardsTest, StoredValueIsReadUnderTheLowerCaseKey) {
  seedSwitches(json::object());
  // The value is stored under the lower-case key and in lower case, while the question is asked
  // with "56A0". The lookup still finds it and accepts "discrete".
  storeGlobalSetting("8086_56a0", "discrete");
  auto machine = platformFrom({{"devices", {{"display_devices", {display(kIntel56A0)}}}}});
  UpdateDriver driver(*machine);
  takeLines();
  EXPECT_EQ(driver.GetGraphicsCardType("8086", "56A0"), GraphicsCardType::Discrete);
  EXPECT_TRUE(logged(takeLines(), "key:8086_56a0 value:discrete"));
}

TEST_F(CardsTest, UseOfTheDiscreteCard) {
  seedSwitches(json::object());
  struct Case {
    const char* name;
    std::vector<json> displays;
    bool expected;
  };
  // With a single card the answer is true whatever its vendor. With several cards it is true only
  // when the primary card's vendor is a discrete one, and false when no display is primary.
  const Case cases[] = {
      {"one card, even an integrated one", {display(kIntel9A49, true)}, true},
      {"primary on the NVIDIA card", {display(kIntel9A49), display(kNvidia2504, true)}, true},
      {"primary on the Intel card", {display(kIntel9A49, true), display(kNvidia2504)}, false},
      // Without a primary display no card is primary.
      {"no primary display", {display(kNvidia2504), display(kIntel9A49)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto machine = platformFrom({{"devices", {{"display_devices", c.displays}}}});
    UpdateDriver driver(*machine);
    EXPECT_EQ(driver.IsUseDiscreteGraphicsCard(), c.expected);
  }

  // A primary position outside the list.
  auto machine = platformFrom(json::object());
  UpdateDriver driver(*machine);
  GraphicsCardRecord nvidia;
  nvidia.vendorId = "10DE";
  nvidia.deviceId = "2504";
  // Two 10DE records with primary position 3, which is outside the list: every primary-based query
  // then behaves as if there were no primary card.
  driver.setGraphicsCardInfo({nvidia, nvidia}, 3);
  EXPECT_FALSE(driver.IsUseDiscreteGraphicsCard());
  EXPECT_FALSE(driver.hasUnknowGraphicsCard());
  GraphicsDeviceInfo info;
  EXPECT_FALSE(driver.getMainMonitorDeviceInfo(info));
  // Position 0 with the same two 10DE records also gives false.
  driver.setGraphicsCardInfo({nvidia, nvidia}, 0);
  EXPECT_FALSE(driver.IsUseDiscreteGraphicsCard());
}

TEST_F(CardsTest, UnknownPrimaryCard) {
  struct Case {
    const char* name;
    json switches;
    std::vector<json> displays;
    bool expected;
  };
  const char* kUnknown = "PCI\\VEN_1ED5&DEV_0001&SUBSYS_00000000&REV_00\\1";
  const char* kOdd = "PCI\\VEN_ABCD&DEV_0001&SUBSYS_00000000&REV_00\\1";
  // True only when the primary card's vendor is missing from the known-vendor list. The default
  // list includes 10DE and 1ED5. A remote known_card_vendor_list replaces the default and is
  // matched without regard to case, so listing only 8086 makes 10DE unknown.
  const Case cases[] = {
      {"known NVIDIA", json::object(), {display(kNvidia2504, true)}, false},
      {"1ED5 is known by default", json::object(), {display(kUnknown, true)}, false},
      {"unlisted vendor", json::object(), {display(kOdd, true)}, true},
      {"unlisted vendor not primary", json::object(), {display(kIntel9A49, true), display(kOdd)}, false},
      {"no primary display", json::object(), {display(kOdd), display(kIntel9A49)}, false},
      {"remote list names it (lower case)", {{"known_card_vendor_list", "abcd"}}, {display(kOdd, true)}, false},
      {"remote list drops NVIDIA", {{"known_card_vendor_list", "8086"}}, {display(kNvidia2504, true)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::resetSettingsForTests();
    seedSwitches(c.switches);
    auto machine = platformFrom({{"devices", {{"display_devices", c.displays}}}});
    UpdateDriver driver(*machine);
    EXPECT_EQ(driver.hasUnknowGraphicsCard(), c.expected);
  }
}

// --- the example machines --------------------------------------------------------------

TEST_F(CardsTest, HealthyDesktop) {
  seedSwitches(json::object());
  auto machine = examplePlatform("healthy-desktop");
  UpdateDriver driver(*machine);
  // Only the primary id is returned, without the instance suffix after the second backslash.
  EXPECT_EQ(driver.getMainMonitorDeviceID(), QString("PCI\\VEN_10DE&DEV_2504&SUBSYS_397D1462&REV_A1"));
  GraphicsDeviceInfo info;
  ASSERT_TRUE(driver.getMainMonitorDeviceInfo(info));
  EXPECT_EQ(info.vendorType, CardVendorType::NVIDIA);
  EXPECT_EQ(info.driverVersion, "31.0.15.5123");
  EXPECT_EQ(info.driverDateText, "2024/1/15");
  EXPECT_TRUE(driver.IsUseDiscreteGraphicsCard());
  EXPECT_FALSE(driver.hasUnknowGraphicsCard());
  std::string vendor, device;
  ASSERT_TRUE(driver.getDiscreteCard(vendor, device));
  EXPECT_EQ(vendor + ":" + device, "10DE:2504");
  EXPECT_FALSE(driver.getIntegratedCard(vendor, device));

  em::GpuInfo gpu;
  ASSERT_TRUE(em::GetGPUInfo(*machine, gpu));
  EXPECT_FALSE(gpu.hasIntegrated);
  EXPECT_EQ(gpu.inUse.deviceIdHex, "2504");
  // The names of every adapter, joined with '&' in adapter order.
  EXPECT_EQ(gpu.allNames, "NVIDIA GeForce RTX 3060&Microsoft Basic Render Driver");
  EXPECT_EQ(gpu.allDriverVersions, "31.0.15.5123");  // the software adapter has none and adds no "&"
  std::vector<em::GpuMemoryUsage> usage;
  ASSERT_TRUE(em::GetGpuMemoryInfo(*machine, usage));
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].deviceId, "2504");
  EXPECT_EQ(usage[0].dedicatedUsage, 1073741824.0);
  EXPECT_EQ(usage[0].sharedUsage, 134217728.0);
}

TEST_F(CardsTest, HybridNotebook) {
  seedSwitches(json::object());
  auto machine = examplePlatform("hybrid-notebook");
  UpdateDriver driver(*machine);
  // The primary display is on the 9A49 card, so the discrete card is not in use even though
  // getDiscreteCard finds the 10DE card.
  EXPECT_FALSE(driver.IsUseDiscreteGraphicsCard());
  std::string vendor, device;
  ASSERT_TRUE(driver.getDiscreteCard(vendor, device));
  EXPECT_EQ(vendor + ":" + device, "10DE:25A2");
  ASSERT_TRUE(driver.getIntegratedCard(vendor, device));
  EXPECT_EQ(vendor + ":" + device, "8086:9A49");
  EXPECT_EQ(driver.getAllIntelGraphicsDeviceInfo().size(), 1u);

  em::GpuInfo gpu;
  ASSERT_TRUE(em::GetGPUInfo(*machine, gpu));
  ASSERT_TRUE(gpu.hasIntegrated);
  EXPECT_EQ(gpu.integrated.name, "Intel(R) UHD Graphics");
  EXPECT_EQ(gpu.integrated.driverVersion, "31.0.101.4502");
  // others holds the two adapters that are not the integrated one, with the 10DE card first.
  // allDriverVersions lists the integrated card's version first.
  ASSERT_EQ(gpu.others.size(), 2u);
  EXPECT_EQ(gpu.others[0].vendorIdHex, "10DE");
  EXPECT_EQ(gpu.allDriverVersions, "31.0.101.4502&31.0.15.3742");

  std::vector<em::GpuMemoryUsage> usage;
  ASSERT_TRUE(em::GetGpuMemoryInfo(*machine, usage));
  ASSERT_EQ(usage.size(), 2u);
  EXPECT_EQ(usage[1].vendorId + ":" + usage[1].deviceId, "10DE:25A2");
  EXPECT_EQ(usage[1].dedicatedUsage, 536870912.0);
  EXPECT_EQ(usage[0].sharedUsage, 402653184.0);

  DeviceInfo info(*machine);
  EXPECT_EQ(info.GetCpuName(), "11th Gen Intel(R) Core(TM) i7-11800H @ 2.30GHz");
  // On this machine, the GPU reported as in use matches the integrated card, in line with
  // IsUseDiscreteGraphicsCard being false.
  EXPECT_EQ(info.GetUsingGpuName(), "Intel(R) UHD Graphics");
  EXPECT_EQ(info.GetUsingGpuVendorName(), "Intel");
  EXPECT_EQ(info.GetMemoryMb(), 16217u);
  EXPECT_EQ(info.GetDpi(), 150);
  EXPECT_EQ(info.GetResolution(), "1920*1080");
  EXPECT_EQ(info.GetIntegratedGpuName(), "Intel(R) UHD Graphics");
  EXPECT_EQ(info.GetGpuNames(), "Intel(R) UHD Graphics&NVIDIA GeForce RTX 3050 Laptop GPU&Microsoft Basic Render Driver");
  EXPECT_EQ(info.GetAudioNames(), "Speakers (Realtek(R) Audio)&DELL U2720Q (NVIDIA High Definition Audio)");
  EXPECT_EQ(info.GetAudioDriverVersions(), "6.0.9381.1&1.3.40.14");
}

TEST_F(CardsTest, TwoIntelCards) {
  seedSwitches(json::object());
  auto machine = examplePlatform("two-intel-cards");
  UpdateDriver driver(*machine);
  // No DXGI on this profile, so no memory counters: both integrated until a value is stored.
  std::string vendor, device;
  EXPECT_FALSE(driver.getDiscreteCard(vendor, device));
  // Without DXGI data, asking for the discrete card fails and traces this message.
  EXPECT_TRUE(logged(takeLines(), "GetGPUInfoEx error"));
  EXPECT_FALSE(driver.IsUseDiscreteGraphicsCard());
  // The value is stored after the driver was built, and the next query already honours it.
  storeGlobalSetting("8086_56a0", "discrete");
  ASSERT_TRUE(driver.getDiscreteCard(vendor, device));
  EXPECT_EQ(device, "56A0");
  EXPECT_EQ(driver.getAllIntelGraphicsDeviceInfo().size(), 2u);

  // A machine with a single 8086 card. Because it is the only card, IsUseDiscreteGraphicsCard is
  // true.
  auto singleMachine = examplePlatform("intel-vpl-missing");
  UpdateDriver single(*singleMachine);
  GraphicsDeviceInfo info;
  ASSERT_TRUE(single.getDeviceInfoByVendorType(CardVendorType::Intel, info));
  EXPECT_EQ(info.deviceId, "4680");
  EXPECT_TRUE(single.IsUseDiscreteGraphicsCard());
}

// --- several threads -----------------------------------------------------------------------

// Enough NVIDIA cards that an enumeration takes a while; card `primary` (0-based) drives the display.
json manyCardsMachine(int count, int primary) {
  json displays = json::array();
  for (int i = 0; i < count; ++i) {
    char id[80];
    // Both the device id and the suffix hold the card's index in 4 hex digits. So card 7 has
    // device "0007", card 3 has "0003", and every instance id is different.
    std::snprintf(id, sizeof id, "PCI\\VEN_10DE&DEV_%04X&SUBSYS_00000000&REV_A1\\4&1&0&%04X", i, i);
    displays.push_back(display(id, i == primary));
  }
  return {{"devices", {{"display_devices", displays}}}};
}

// What a reader may see: the whole list, never a part of it.
struct ListCheck {
  // Several threads update these counters, so both are atomic. reads counts finished checks and
  // bad counts any mismatch.
  std::atomic<int> reads{0};
  std::atomic<int> bad{0};

  // One check tests three things: the list has its full size, the primary card is the expected
  // one, and a lookup of 10de:0003 succeeds. Card 3 exists in every list built with at least four
  // cards.
  void check(UpdateDriver& driver, std::size_t expectedSize, const std::string& primaryDevice) {
    if (driver.getAllGraphicsDeviceInfo().size() != expectedSize) ++bad;
    GraphicsDeviceInfo info;
    if (!driver.getMainMonitorDeviceInfo(info) || info.deviceId != primaryDevice) ++bad;
    if (!driver.getDeviceInfo("10de", "0003", info) || info.deviceId != "0003") ++bad;
    ++reads;
  }
};

TEST_F(CardsTest, FirstUseFromSeveralThreadsWaitsForTheWholeList) {
  constexpr int kCards = 24;
  constexpr int kThreads = 4;
  auto machine = platformFrom(manyCardsMachine(kCards, 7));
  ListCheck seen;
  for (int round = 0; round < 20; ++round) {
    // Each round uses a new driver, so the threads race on the very first use of a list that has
    // not been generated yet.
    UpdateDriver driver(*machine);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        seen.check(driver, kCards, "0007");
      });
    }
    go = true;
    for (auto& t : threads) t.join();
  }
  // Each of the 4 threads in each of the 20 rounds makes one check, so 80 reads are expected.
  EXPECT_EQ(seen.reads.load(), 20 * kThreads);
  EXPECT_EQ(seen.bad.load(), 0);
  takeLines();
}

TEST_F(CardsTest, ReadersSeeTheOldOrTheNewListWhileItIsRefreshed) {
  constexpr int kCards = 24;
  auto machine = platformFrom(manyCardsMachine(kCards, 5));
  UpdateDriver driver(*machine);
  // cardList returns a shared, read-only snapshot. A later refresh publishes a new snapshot and
  // leaves this one as it is.
  const std::shared_ptr<const GraphicsCardList> first = driver.cardList();
  ASSERT_EQ(first->cards.size(), static_cast<std::size_t>(kCards));

  ListCheck seen;
  std::atomic<bool> refreshing{true};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      // At least a few reads even if the refreshes end first.
      for (int i = 0; refreshing.load() || i < 20; ++i) seen.check(driver, kCards, "0005");
    });
  }
  std::thread refresher([&] {
    for (int i = 0; i < 40; ++i) {
      driver.refreshGraphicsCardInfo();
      // Draining after each refresh keeps the trace buffer from growing across 40 enumerations.
      takeLines();
    }
    refreshing = false;
  });
  refresher.join();
  for (auto& t : readers) t.join();
  EXPECT_GE(seen.reads.load(), 60);
  EXPECT_EQ(seen.bad.load(), 0);

  // A snapshot taken before stays whole and unchanged; the refresh published a new one.
  EXPECT_NE(driver.cardList(), first);
  // `first` keeps the old snapshot alive. It must still hold all 24 cards and report card 5 as
  // primary.
  ASSERT_EQ(first->cards.size(), static_cast<std::size_t>(kCards));
  EXPECT_EQ(first->primary()->deviceId, "0005");
  takeLines();
}

// --- em:: wrappers on bad answers ------------------------------------------------------

TEST_F(CardsTest, GpuCounterFailuresAndOddInstanceNames) {
  const json adapters = {{"adapters", {adapter("8086", "9A49", 100)}}};
  const struct {
    const char* failAt;
    const char* logLine;
  } failures[] = {{"open_query", "PdhOpenQuery error:-1073738824"},
                  {"add_counter", "PdhAddCounter error:-1073738824"},
                  {"collect_query_data", "PdhCollectQueryData error:-1073738824"},
                  {"get_formatted_counter_array", "PdhGetFormattedCounterArray error:-1073738824"}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.failAt);
    // Each fail_at stage makes GetGpuMemoryInfo return false, leave usage empty, and trace that
    // stage's error.
    auto machine = platformFrom({{"dxgi", adapters}, {"devices", {{"gpu_memory_counters", {{"fail_at", f.failAt}}}}}});
    takeLines();
    std::vector<em::GpuMemoryUsage> usage;
    EXPECT_FALSE(em::GetGpuMemoryInfo(*machine, usage));
    EXPECT_TRUE(usage.empty());
    EXPECT_TRUE(logged(takeLines(), f.logLine));
  }

  // Four samples: one with an empty name, one with a single hex number, then two valid ones for
  // luid 100. The bad names are skipped with a trace each. Of the two samples for the same card,
  // the larger value, 7, is kept even though it came first.
  auto machine = platformFrom(
      {{"dxgi", adapters},
       {"devices",
        {{"gpu_memory_counters",
          {{"dedicated",
            {{{"instance", ""}, {"value", 1}}, {{"instance", "luid_0x00000064_phys_0"}, {"value", 2}},
             sample(100, 7), sample(100, 5)}}}}}}});
  takeLines();
  std::vector<em::GpuMemoryUsage> usage;
  ASSERT_TRUE(em::GetGpuMemoryInfo(*machine, usage));
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].dedicatedUsage, 7.0);  // the larger sample stays
  const auto lines = takeLines();
  EXPECT_TRUE(logged(lines, "luid is empty"));
  EXPECT_TRUE(logged(lines, "luidVector size!=2"));
}

TEST_F(CardsTest, CpuFallsBackToCpuidAndLogsEachFailureOnce) {
  auto noRegistry = platformFrom({{"devices", {{"cpu", {{"cpuid_brand", "Brand CPU"}, {"processors", 8}}}}}});
  // Without registry data, the name comes from the cpuid brand and the speed is 0. The probe is
  // called three times, but each registry failure is traced only once, so the probe remembers
  // failures it has already reported.
  em::CpuInfoProbe probe(*noRegistry);
  takeLines();
  em::CpuInfo cpu;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(probe.get(cpu));
  EXPECT_EQ(cpu.name, "Brand CPU");
  EXPECT_EQ(cpu.speedMhz, 0u);
  EXPECT_EQ(cpu.processors, 8u);
  auto lines = takeLines();
  EXPECT_EQ(countLogged(lines, "get cpu name fail by RegOpenKeyW, status is 2"), 1u);
  EXPECT_EQ(countLogged(lines, "get cpu speed fail by RegOpenKeyW, status is 2"), 1u);

  auto nothing = platformFrom({{"devices", {{"cpu", json::object()}}}});
  em::CpuInfoProbe failing(*nothing);
  // With no CPU data at all, get fails on every call, but the cpuid failure is still traced only
  // once.
  EXPECT_FALSE(failing.get(cpu));
  EXPECT_FALSE(failing.get(cpu));
  EXPECT_EQ(countLogged(takeLines(), "get cpu name fail by GetCpuNameByCpuid"), 1u);

  std::uint64_t total = 0, available = 0;
  // GetMemoryInfo fails when the profile has no memory data. The healthy example machine supplies
  // both values.
  EXPECT_FALSE(em::GetMemoryInfo(*nothing, total, available));
  auto healthy = examplePlatform("healthy-desktop");
  ASSERT_TRUE(em::GetMemoryInfo(*healthy, total, available));
  EXPECT_EQ(total, 32670u);
  EXPECT_EQ(available, 20480u);
}

TEST_F(CardsTest, AudioKeepsWhatWasGatheredBeforeAFailure) {
  // The two setup devices differ only in the case of their instance ids, and both match the one
  // render endpoint. The endpoint id is matched against them without regard to case.
  auto machine = platformFrom(
      {{"devices",
        {{"audio",
          {{"setup_devices",
            {{{"instance_id", "SWD\\MMDEVAPI\\{0.0.0.00000000}.{AAA}"}, {"driver_version", "1.0"}},
             {{"instance_id", "SWD\\MMDEVAPI\\{0.0.0.00000000}.{aaa}"}, {"driver_version", "2.0"}}}},
           {"render_endpoints", {{{"id", "{0.0.0.00000000}.{aaa}"}, {"friendly_name", "Speakers"}}}},
           {"fail_at", "get_device_count"}}}}}});
  takeLines();
  std::vector<em::AudioDeviceRecord> devices;
  // The failure at get_device_count makes the call return false, but the record built before the
  // failure stays in devices.
  EXPECT_FALSE(em::GetAudioDeviceInfo(*machine, devices));
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].driverVersion, "2.0");  // the last matching setup device
  EXPECT_TRUE(logged(takeLines(), "Failed to get device count"));
}

// --- host ----------------------------------------------------------------------------------

TEST_F(CardsTest, HostEnumerationRuns) {
  // This runs against the real machine, so only the shape of the results is checked: each card has
  // a PCI id with "&SUBSYS_" at offset 21 and a 4-character vendor id.
  seedSwitches(json::object());
  platform::host::HostPlatform host;
  UpdateDriver driver(host);
  EXPECT_TRUE(driver.generateGraphcisCardInfo());
  for (const GraphicsCardRecord& card : driver.getAllGraphicsDeviceInfo()) {
    SCOPED_TRACE(card.instanceId);
    EXPECT_TRUE(device_text::isPciInstanceId(card.instanceId));
    EXPECT_EQ(card.instanceId.find("&SUBSYS_"), 21u);
    EXPECT_EQ(card.vendorId.size(), 4u);
  }
  // The results depend on the hardware and are not asserted. The calls only have to complete on
  // the host.
  driver.IsUseDiscreteGraphicsCard();
  driver.hasUnknowGraphicsCard();

  em::GpuInfo gpu;
  EXPECT_FALSE(em::GetGPUInfo(host, gpu));  // no DXGI here
  std::vector<em::GpuMemoryUsage> usage;
  EXPECT_FALSE(em::GetGpuMemoryInfo(host, usage));
  em::CpuInfoProbe probe(host);
  em::CpuInfo cpu;
  // The result of get is not asserted, but at least one processor must be reported.
  probe.get(cpu);
  EXPECT_GE(cpu.processors, 1u);
  std::uint64_t total = 0, available = 0;
  ASSERT_TRUE(em::GetMemoryInfo(host, total, available));
  EXPECT_GT(total, 0u);
  std::vector<em::AudioDeviceRecord> audio;
  // Audio enumeration is expected to succeed on the host.
  EXPECT_TRUE(em::GetAudioDeviceInfo(host, audio));
}

}  // namespace
