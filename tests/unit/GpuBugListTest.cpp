/*
 * Tests the driver bug list pipeline layer by layer. Free functions compare versions, apply
 * condition operators and match ids. matchBugListEntry judges one entry against one card.
 * parseGpuBugList sorts input into error kinds, and groupBugListFeatures with evaluateGpuBugList
 * turns entries into one verdict per card and feature. GpuBugListCheck then drives a
 * FakeBugListHost, which records writes, events, daemon commands and switch reads. In the fixture,
 * the check, cache and host live for a whole test, so later runs see what earlier runs left
 * behind; the "switches read once" and "first value stays" tests depend on this.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "drivercheck/GpuBugListCache.h"
#include "drivercheck/GpuBugListCheck.h"
#include "drivercheck/GpuBugListMatcher.h"
#include "drivercheck/GpuBugListParser.h"
#include "tests/kit/TempHome.h"
#include "tests/kit/TraceCapture.h"
#include "tests/unit/GpuBugListFakeHost.h"
#include "tests/unit/TestCards.h"

// The GPU driver bug list: version order and operators, entry matching on
// cards, the parser's refusals, and the check's remedies through a fake host.

namespace {

using nlohmann::json;
using lumo::testkit::TraceCapture;

// Only the side effect of this initializer matters, which is why the pointer is marked
// [[maybe_unused]]. Later tests read the captured trace lines through TraceCapture::take and
// takeTexts.
[[maybe_unused]] testing::Environment* const g_traceEnvironment = lumo::testkit::captureTrace("GpuBugListTest");

// The driver 31.0.101.4502 falls inside kIntelVideoList's range 31.0.101.4000 to 31.0.101.4575:
// the first three parts are equal, and 4000 <= 4502 <= 4575. With the matching vendor and device,
// this card hits entry 101.
const GraphicsCardRecord kIntelXe = card(CardVendorType::Intel, "8086", "9A49", "Intel(R) UHD Graphics",
                                         "31.0.101.4502", "2023/6/14");
// The vendor 10DE is not in kIntelVideoList's vendor list, so this card misses entry 101 with
// BugListMiss::Vendor.
const GraphicsCardRecord kNvLaptop = card(CardVendorType::NVIDIA, "10DE", "25A2",
                                          "NVIDIA GeForce RTX 3050 Laptop GPU", "31.0.15.3742", "2023/7/21");
const GraphicsCardRecord kNvDesktop = cardOf(CardVendorType::NVIDIA);  // 10DE_2504, 31.0.15.3623
const GraphicsCardRecord kAmd = cardOf(CardVendorType::AMD);           // 1002_73BF

// Wraps one entry as {"entries":[entry]} and returns the parsed entry. If parsing fails,
// EXPECT_TRUE records the failure, and a default entry is returned so that front() is never called
// on an empty vector.
GpuBugListEntry entryOf(const json& entry) {
  const GpuBugListParseResult parsed = parseGpuBugList(json{{"entries", json::array({entry})}}.dump());
  EXPECT_TRUE(parsed.ok());
  return parsed.entries.empty() ? GpuBugListEntry{} : parsed.entries.front();
}

// --- Version order and operators --------------------------------------------------

TEST(BugListVersions, ComparePartByPartWithMissingAndNonNumericPartsAsZero) {
  // Each row is checked in both argument orders, so only the a-before-b result needs listing.
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"10.0", "10.0.0", 0},
      {"10", "10.0.0.0", 0},
      {"31.0.101.4502", "31.0.15.3623", 1},  // parts are numbers, not text
      {"1.2", "1.10", -1},
      {"007.1", "7.1", 0},
      {"1..2", "1.0.2", 0},  // empty part kept, counts 0
      {"a.1", "0.1", 0},
      {"1.2b", "1.0", 0},  // not a plain number: 0
      {"", "0", 0},
      {"", "0.0.1", -1},
      {"99999999999999999999999.1", "99999999999999999999998.9", 1},  // no overflow
      {"31.0.15.3742", "31.0.15.4000", -1},
  };
  // Checking the swapped call against -expected also confirms that the comparison is
  // antisymmetric. For example, "31.0.101.4502" vs "31.0.15.3623" gives 1 because the third parts
  // compare as 101 > 15, even though the text "1" sorts before "5". The huge first parts only give
  // 1 if they are compared in full, not cut down to an equal maximum.
  for (const auto& c : cases) {
    EXPECT_EQ(compareBugListVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compareBugListVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(BugListVersions, OperatorsOnVersionsAndText) {
  // value2 is read only by "between". current is the value being tested, such as a driver or OS
  // version.
  const struct {
    const char* op;
    const char* value;
    const char* value2;
    const char* current;
    bool expected;
  } cases[] = {
      {"between", "30.0", "31.0.15", "30.0.1", true},
      {"between", "30.0", "31.0.15", "31.0.15", true},
      {"between", "30.0", "31.0.15", "31.0.16", false},
      {"between", "30.0", "31.0.15", "30", true},  // lower end included, missing parts 0
      {"between", "30.0", "31.0.15", "29.99", false},
      {"BETWEEN", "30.0", "31.0.15", "31.0", true},
      {"between", "30.0", "", "30.0", false},  // missing upper bound reads as 0
      {">", "31.0.15.3623", "", "31.0.101.4502", true},
      {">", "10.0", "", "10.0.0", false},
      {"<", "31.0.15.4000", "", "31.0.15.3742", true},
      {"<", "31.0.15.4000", "", "31.0.15.4000", false},
      {"=", "10.0", "", "10.0.0.0", true},
      {"=", "10.0", "", "10.0.1", false},
      {">=", "10.0.19041", "", "10.0.19041", true},
      {">=", "10.0.19041", "", "10.0.9600", false},
      {"<=", "6.3", "", "6.3.0", true},
      {"<=", "6.3", "", "6.3.9600", false},
      {"like", "101", "", "31.0.101.4502", true},
      {"Like", "AbC", "", "xxabcxx", true},
      {"like", "102", "", "31.0.101.4502", false},
      {"beginwith", "31.0.101", "", "31.0.101.4502", true},
      {"BeginWith", "nv", "", "NVIDIA", true},
      {"beginwith", "0.101", "", "31.0.101.4502", false},
      {"!=", "1", "", "2", false},  // unknown operator
      {"", "1", "", "1", false},
      {" =", "1", "", "1", false},
  };
  // The operator name is matched without regard to case but is not trimmed, so " =" fails. Unknown
  // or empty operators never hold. "like" is a case-insensitive substring test and "beginwith" a
  // case-insensitive prefix test on the raw text. "between" includes both ends, so "30" equals the
  // lower bound "30.0" and holds.
  for (const auto& c : cases) {
    EXPECT_EQ(bugListConditionHolds({c.op, c.value, c.value2}, c.current), c.expected)
        << c.current << " " << c.op << " " << c.value << " " << c.value2;
  }
}

TEST(BugListVersions, ListIdsMatchCardIdsInEitherCaseWithOrWithoutPrefix) {
  const struct {
    const char* listId;
    const char* cardId;
    bool expected;
  } cases[] = {
      {"10DE", "10DE", true},  {"10de", "10DE", true},   {"0x10de", "10DE", true}, {"0X10DE", "10de", true},
      {"0x9a49", "9A49", true}, {"x10DE", "10DE", false}, {"010DE", "10DE", false}, {"0x0x10DE", "10DE", false},
      {"10DE ", "10DE", false}, {"", "10DE", false},      {"0x", "", true},
  };
  // At most one leading "0x" or "0X" is removed from the list id, and the rest is compared to the
  // card id without regard to case. So "0x0x10DE", "x10DE" and a trailing space miss. "0x" against
  // an empty card id matches, because both are empty after the prefix is removed.
  for (const auto& c : cases)
    EXPECT_EQ(bugListIdMatches(c.listId, c.cardId), c.expected) << c.listId << " vs " << c.cardId;
}

// --- One entry against one card -------------------------------------------------------

TEST(BugListMatch, EntryFieldsAgainstCardSystemAndHostVersion) {
  // BugListCard fields are vendor id, device id and driver version, in that order.
  const BugListCard intel{"8086", "9A49", "31.0.101.4502"};
  const BugListCard nvidia{"10DE", "25A2", "31.0.15.3742"};
  // These are the two OS version strings that the "os" conditions are tested against: 10.0.19045
  // meets ">= 10.0" and 6.1.7601 does not.
  const char* win10 = "10.0.19045";
  const char* win7 = "6.1.7601";
  using M = BugListMiss;
  // expected is the reason for the first failed check, and None means the entry hits the card.
  const struct {
    const char* name;
    const char* entry;
    BugListCard card;
    const char* os;
    BugListMiss expected;
  } cases[] = {
      {"no restriction hits every card", R"({"id":1,"features":["f"]})", nvidia, win7, M::None},
      {"lower-case 0x vendor", R"({"id":1,"vendor_id":["0x8086"]})", intel, win10, M::None},
      {"other vendor", R"({"id":1,"vendor_id":["0x8086"]})", nvidia, win10, M::Vendor},
      {"one of several vendors", R"({"id":1,"vendor_id":["1002","10de"]})", nvidia, win10, M::None},
      {"empty vendor list", R"({"id":1,"vendor_id":[]})", nvidia, win10, M::None},
      {"vendor list as text", R"({"id":1,"vendor_id":"10DE"})", nvidia, win10, M::Vendor},
      {"vendor list of numbers", R"({"id":1,"vendor_id":[4318]})", nvidia, win10, M::Vendor},
      {"device in list", R"({"id":1,"device_id":["0x2504","0x25a2"]})", nvidia, win10, M::None},
      {"device not in list", R"({"id":1,"device_id":["0x2504"]})", nvidia, win10, M::Device},
      {"enable 0", R"({"id":1,"enable":0})", nvidia, win10, M::Disabled},
      {"enable 1", R"({"id":1,"enable":1})", nvidia, win10, M::None},
      {"enable 0.0", R"({"id":1,"enable":0.0})", nvidia, win10, M::Disabled},
      {"enable as text", R"({"id":1,"enable":"0"})", nvidia, win10, M::None},
      {"enable true", R"({"id":1,"enable":true})", nvidia, win10, M::None},
      {"no id", R"({"enable":1})", nvidia, win10, M::NoId},
      {"id as text", R"({"id":"7"})", nvidia, win10, M::NoId},
      {"empty entry", R"({})", nvidia, win10, M::EmptyEntry},
      {"entry not an object", R"([1])", nvidia, win10, M::EmptyEntry},
      {"os lower bound met", R"({"id":1,"os":{"version":{"op":">=","value":"10.0"}}})", nvidia, win10, M::None},
      {"os lower bound missed", R"({"id":1,"os":{"version":{"op":">=","value":"10.0"}}})", nvidia, win7, M::Os},
      {"os range", R"({"id":1,"os":{"version":{"op":"between","value":"10.0.19041","value2":"10.0.19045"}}})",
       nvidia, win10, M::None},
      {"empty os", R"({"id":1,"os":{}})", nvidia, win7, M::None},
      {"empty os version", R"({"id":1,"os":{"version":{}}})", nvidia, win7, M::None},
      {"os as text", R"({"id":1,"os":"win10"})", nvidia, win10, M::Os},
      {"os version as text", R"({"id":1,"os":{"version":"10.0"}})", nvidia, win10, M::Os},
      {"older host only", R"({"id":1,"app_version":{"op":"<","value":"0.9"}})", nvidia, win10, M::AppVersion},
      {"this host", R"({"id":1,"app_version":{"op":"=","value":"1.0.0.1001"}})", nvidia, win10, M::None},
      {"empty app version", R"({"id":1,"app_version":{}})", nvidia, win10, M::None},
      {"app version as text", R"({"id":1,"app_version":"1.0"})", nvidia, win10, M::AppVersion},
      {"old driver", R"({"id":1,"driver_version":[{"op":"<","value":"31.0.15.4000"}]})", nvidia, win10, M::None},
      {"new driver", R"({"id":1,"driver_version":[{"op":"<","value":"31.0.15.3000"}]})", nvidia, win10,
       M::DriverVersion},
      {"any driver condition",
       R"({"id":1,"driver_version":[{"op":"<","value":"1"},{"op":"beginwith","value":"31.0.101"}]})", intel, win10,
       M::None},
      {"empty driver list", R"({"id":1,"driver_version":[]})", nvidia, win10, M::None},
      {"driver list without objects", R"({"id":1,"driver_version":["31.0.15.3742",5]})", nvidia, win10,
       M::DriverVersion},
      {"driver list as text", R"({"id":1,"driver_version":"31.0.15.3742"})", nvidia, win10, M::DriverVersion},
      {"card without vendor", R"({"id":1})", {"", "25A2", ""}, win10, M::EmptyCardVendor},
      {"card without device", R"({"id":1})", {"10DE", "", ""}, win10, M::EmptyCardDevice},
      // The host version is asked before anything else, the switch before the system.
      {"app version before id", R"({"app_version":{"op":"<","value":"0.9"}})", nvidia, win10, M::AppVersion},
      {"disabled before os", R"({"id":1,"enable":0,"os":"bad"})", nvidia, win10, M::Disabled},
  };
  // Each entry is matched with host version 1.0.0.1001. The table shows the rules. Id lists must
  // be arrays of strings: text or numeric lists miss, and an empty array sets no limit. Only a
  // numeric enable equal to 0 disables an entry. "os" and "app_version" must be objects, and an
  // empty object sets no limit. A driver entry hits if any listed condition holds, and items that
  // are not objects never hold.
  for (const auto& c : cases)
    EXPECT_EQ(matchBugListEntry(entryOf(json::parse(c.entry)), c.card, c.os, "1.0.0.1001"), c.expected) << c.name;
}

TEST(BugListMatch, IdsAreReadAsIntegers) {
  // A fractional id is cut to an integer, 3.7 to 3.
  EXPECT_EQ(entryOf({{"id", 3.7}}).id, 3);
  EXPECT_EQ(entryOf({{"id", -12}}).id, -12);
  // 1e12 is beyond the int32 range and is clamped to 2147483647.
  EXPECT_EQ(entryOf({{"id", 1e12}}).id, 2147483647);
  // Booleans and null are not numbers, so hasId stays false. matchBugListEntry then reports NoId
  // for such an entry.
  EXPECT_FALSE(entryOf({{"id", true}}).hasId);
  EXPECT_FALSE(entryOf({{"id", nullptr}}).hasId);
}

// --- The parser's refusals ------------------------------------------------------------------

std::string nested(std::size_t depth) {
  // {"entries":[],"x": ...} with the whole document `depth` levels deep.
  std::string inner;
  // The object is level one and each bracket pair adds one level. So nested(3) gives
  // {"entries":[],"x":[[]]}, which is three levels deep.
  for (std::size_t i = 1; i < depth; ++i) inner += "[";
  for (std::size_t i = 1; i < depth; ++i) inner += "]";
  // With depth 1 there are no brackets, and "x" takes the scalar 0 so the text is still valid
  // JSON.
  return R"({"entries":[],"x":)" + (inner.empty() ? std::string("0") : inner) + "}";
}

TEST(BugListParser, RefusesWhatIsNoList) {
  const struct {
    const char* name;
    std::string text;
    BugListParseError expected;
  } cases[] = {
      {"empty text", "", BugListParseError::NotJson},
      {"not JSON", "<html>502 Bad Gateway</html>", BugListParseError::NotJson},
      {"cut short", R"({"entries":[{"id":1,"features":["disable_hw_vid)", BugListParseError::NotJson},
      {"trailing garbage", R"({"entries":[]} x)", BugListParseError::NotJson},
      {"top is an array", R"([{"entries":[]}])", BugListParseError::NotAnObject},
      {"top is a number", "42", BugListParseError::NotAnObject},
      {"empty object", "{}", BugListParseError::NotAnObject},
      {"no entries", R"({"version":"1.0"})", BugListParseError::NoEntries},
      {"entries is an object", R"({"entries":{"id":1}})", BugListParseError::NoEntries},
      {"entries is text", R"({"entries":"[]"})", BugListParseError::NoEntries},
      {"entries is null", R"({"entries":null})", BugListParseError::NoEntries},
      {"nested too deep", nested(65), BugListParseError::TooDeep},
      {"deep inside a string is fine", R"({"entries":[],"x":")" + std::string(200, '[') + "\"}",
       BugListParseError::None},
      {"deepest allowed", nested(64), BugListParseError::None},
      {"empty entries", R"({"entries":[]})", BugListParseError::None},
  };
  // Syntax failures, including empty text and trailing garbage, give NotJson. A top level that is
  // not a non-empty object gives NotAnObject. A missing or non-array "entries" gives NoEntries. 64
  // levels pass and 65 give TooDeep, while brackets inside a string do not count toward the depth.
  for (const auto& c : cases) EXPECT_EQ(parseGpuBugList(c.text).error, c.expected) << c.name;
  // For text that fails to parse, syntaxError is set to a nonzero value in addition to the error
  // kind.
  EXPECT_NE(parseGpuBugList("nope").syntaxError, 0);
}

TEST(BugListParser, EntriesOfWrongTypesAreKeptAsEntriesThatNeverHit) {
  const GpuBugListParseResult parsed = parseGpuBugList(R"({"entries":[
      1, "x", null, [], {},
      {"id": 2, "features": "disable_hw_video_render"},
      {"id": 3, "features": ["disable_hw_video_render", 7, null, "disable_hw_qt_render"], "description": 5,
       "comment": "ignored", "cr_bugs": [1, 2]}]})");
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed.entries.size(), 7u);
  // The five non-entries are marked empty but keep their places, so entry indices still follow
  // file order: the real entries are at 5 and 6.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(parsed.entries[i].empty) << i;
  // A features value given as plain text is not read as a list.
  EXPECT_FALSE(parsed.entries[5].hasFeatures);
  // Non-string items in the features array are dropped and the string items keep their order.
  EXPECT_EQ(parsed.entries[6].features, (std::vector<std::string>{"disable_hw_video_render", "disable_hw_qt_render"}));
  // A non-string description reads as empty. Unknown keys such as comment and cr_bugs do not cause
  // an error.
  EXPECT_EQ(parsed.entries[6].description, "");

  // Each group holds indices into parsed.entries. Only entry 6 names features, so each of its two
  // names forms one group.
  const std::vector<BugListFeatureItem> groups = groupBugListFeatures(parsed.entries);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "disable_hw_video_render");
  EXPECT_EQ(groups[0].entries, (std::vector<std::size_t>{6}));
}

TEST(BugListParser, ReadsATenMegabyteList) {
  std::string text = R"({"entries":[)";
  std::size_t count = 0;
  // Entries are appended until the text reaches 10 * 1024 * 1024 = 10485760 bytes, so count
  // depends on how large each dumped entry is.
  while (text.size() < 10u * 1024 * 1024) {
    // A comma goes before every entry except the first, which keeps the array valid.
    if (count) text += ",";
    // Device ids cycle through 1000 to 9999 via count % 9000, so entries differ without adding new
    // feature names.
    text += json{{"id", count},
                 {"description", "generated entry " + std::to_string(count)},
                 {"vendor_id", {"0x10de"}},
                 {"device_id", {"0x" + std::to_string(1000 + count % 9000)}},
                 {"driver_version", {{{"op", "between"}, {"value", "30.0"}, {"value2", "31.0.15"}}}},
                 {"features", {"disable_hw_video_render", "disable_vp_scaling"}}}
                .dump();
    ++count;
  }
  text += "]}";
  const GpuBugListParseResult parsed = parseGpuBugList(text);
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed.entries.size(), count);
  // Ids start at 0, so the last id is count - 1. This shows the parser kept every entry in order.
  EXPECT_EQ(parsed.entries.back().id, static_cast<std::int32_t>(count - 1));
  // Every entry names the same two features, so grouping gives two groups whatever the entry
  // count.
  EXPECT_EQ(groupBugListFeatures(parsed.entries).size(), 2u);
}

// --- Verdicts over cards and switches ---------------------------------------------------------

TEST(BugListDecisions, SwitchAndHitGiveApplyWithdrawOrNothing) {
  using S = BugListSwitch;
  using D = BugListDecision;
  const struct {
    S sw;
    bool hit;
    D expected;
  } cases[] = {
      {S::Open, true, D::Apply},       {S::Open, false, D::Withdraw},     {S::ForceOpen, false, D::Apply},
      {S::ForceOpen, true, D::Apply},  {S::Close, true, D::Withdraw},     {S::Close, false, D::Withdraw},
      {S::None, true, D::Undecided},   {S::Other, true, D::Undecided},
  };
  // Open follows the hit, ForceOpen always applies, Close always withdraws, and None or Other
  // leaves the feature undecided.
  for (const auto& c : cases) EXPECT_EQ(decideBugListFeature(c.sw, c.hit), c.expected);
  // Switch text is read without regard to case. Text that is not recognised, such as "on", maps to
  // Other rather than None.
  EXPECT_EQ(bugListSwitchFromText("FORCE_OPEN"), S::ForceOpen);
  EXPECT_EQ(bugListSwitchFromText("Open"), S::Open);
  EXPECT_EQ(bugListSwitchFromText("None"), S::None);
  EXPECT_EQ(bugListSwitchFromText("on"), S::Other);
}

TEST(BugListDecisions, FirstHittingEntryPerCardAndFeatureInFileOrder) {
  const GpuBugListParseResult parsed = parseGpuBugList(R"({"entries":[
      {"id": 10, "enable": 0, "features": ["a"]},
      {"id": 11, "vendor_id": ["8086"], "features": ["a", "b"]},
      {"id": 12, "vendor_id": ["10de"], "driver_version": [{"op": "<", "value": "31.0.15.3700"}], "features": ["a"]},
      {"id": 13, "features": ["b"]}]})");
  ASSERT_TRUE(parsed.ok());
  // This gives two groups: "a" with ids 10, 11 and 12, and "b" with ids 11 and 13.
  const auto features = groupBugListFeatures(parsed.entries);
  const std::vector<BugListCard> cards = {{"8086", "9A49", "31.0.101.4502"},
                                          {"10DE", "25A2", "31.0.15.3742"},
                                          {"10DE", "2504", "31.0.15.3623"}};
  std::size_t matched = 0;
  // One switch is given per feature group, in group order. The callback runs for each entry
  // evaluated against a card and receives the miss reason.
  const auto verdicts = evaluateGpuBugList(parsed.entries, features, cards, {BugListSwitch::Open, BugListSwitch::Open},
                                           "10.0.19045", "1.0.0.1001",
                                           [&](std::size_t, std::size_t, BugListMiss) { ++matched; });
  // 3 cards times 2 features gives 6 verdicts, ordered card first, so verdict i is card i / 2 and
  // feature i % 2.
  ASSERT_EQ(verdicts.size(), 6u);
  const struct {
    bool hit;
    std::int32_t id;
  } expected[] = {{true, 11}, {true, 11}, {false, 0}, {true, 13}, {true, 12}, {true, 13}};
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    EXPECT_EQ(verdicts[i].card, i / 2);
    EXPECT_EQ(verdicts[i].hit, expected[i].hit) << i;
    if (verdicts[i].hit) {
      EXPECT_EQ(parsed.entries[verdicts[i].entry].id, expected[i].id) << i;
    }
  }
  // Each entry is matched at most once per card, however many features it names.
  EXPECT_LE(matched, cards.size() * parsed.entries.size());
}

// --- The check: actions, results, cache ----------------------------------------------------

class BugListCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Drains trace lines already captured, so later takeTexts calls see only this test's output.
    TraceCapture::take();
  }

  // Every call writes to the same file name by default and overwrites the last list.
  QString writeList(const json& list, const char* name = "list.json") {
    const QString path = dir_.filePath(name);
    lumo::testkit::writeFile(path, QByteArray::fromStdString(list.dump()));
    return path;
  }
  // The same check_ and host_ are reused on each call, so any state the check keeps carries from
  // one run to the next.
  bool run(const json& list, bool simulate = false) {
    check_.setConfigFilePath(writeList(list));
    return check_.doCheck(simulate, host_);
  }

  // Provides the config directory where GpuBugListCache::filePath points, as the cache test
  // confirms.
  lumo::testkit::TempHome home_;
  QTemporaryDir dir_;
  GpuBugListCache cache_;
  // check_ is built from cache_, which is declared earlier and so is constructed first.
  GpuBugListCheck check_{cache_};
  FakeBugListHost host_;
};

// This has a single entry, id 101, that only the Intel card kIntelXe hits. The tests below use it
// to tell hits from misses.
const json kIntelVideoList = {
    {"entries",
     {{{"id", 101},
       {"description", "flicker"},
       {"vendor_id", {"0x8086"}},
       {"device_id", {"0x9a49"}},
       {"driver_version", {{{"op", "between"}, {"value", "31.0.101.4000"}, {"value2", "31.0.101.4575"}}}},
       {"features", {"disable_hw_video_render"}}}}}};

// These are the write records the fake host keeps when the video-render remedy is applied (warp)
// or withdrawn (auto).
const char kWarp[] = "lumosdk.ini:settings/angle_device=warp";
const char kAuto[] = "lumosdk.ini:settings/angle_device=auto";

TEST_F(BugListCheckTest, OneCardsHitKeepsTheRemedyWhateverTheCardOrder) {
  host_.switches = {{"disable_hw_video_render", "open"}};
  const struct {
    const char* name;
    std::vector<GraphicsCardRecord> cards;
  } machines[] = {{"hit first", {kIntelXe, kNvLaptop}}, {"hit last", {kNvLaptop, kIntelXe}}};
  // Each machine gets its own cache, check and host, so the second order does not see the first
  // order's recorded values.
  for (const auto& m : machines) {
    GpuBugListCache cache;
    GpuBugListCheck check(cache);
    FakeBugListHost host;
    host.switches = host_.switches;
    host.machineCards = m.cards;
    check.setConfigFilePath(writeList(kIntelVideoList));
    ASSERT_TRUE(check.doCheck(false, host)) << m.name;
    // One card hits and the other misses, but only a single warp write happens in either order. A
    // hit on any card outweighs the other card's withdraw.
    EXPECT_EQ(host.writes, std::vector<std::string>{kWarp}) << m.name;
    // Results are keyed by vendor_device, with 1 for a card that hit and 0 for one that did not.
    EXPECT_EQ(check.resultJson(),
              json({{"8086_9A49", {{"disable_hw_video_render", 1}}}, {"10DE_25A2", {{"disable_hw_video_render", 0}}}}))
        << m.name;
    ASSERT_EQ(host.eventsNamed("env_write_config_success").size(), 1u) << m.name;
    EXPECT_EQ(host.eventsNamed("env_write_config_success")[0].params["file_name"], "lumosdk.ini");
    EXPECT_EQ(host.eventsNamed("env_write_config_success")[0].params["value"], "warp");
    // The hit event carries the entry's id and description, the feature and the ids of the card
    // that hit.
    const auto hits = host.eventsNamed("env_gpu_driver_bug_hit");
    ASSERT_EQ(hits.size(), 1u) << m.name;
    EXPECT_EQ(hits[0].params["hit_id"], 101);
    EXPECT_EQ(hits[0].params["desc"], "flicker");
    EXPECT_EQ(hits[0].params["hit_feature"], "disable_hw_video_render");
    EXPECT_EQ(hits[0].params["driver_vendor_id"], "8086");
    EXPECT_EQ(hits[0].params["driver_device_id"], "9A49");
  }
}

TEST_F(BugListCheckTest, NoCardHittingWithdrawsTheRemedy) {
  host_.switches = {{"disable_hw_video_render", "open"}};
  host_.machineCards = {kNvLaptop, kAmd};
  ASSERT_TRUE(run(kIntelVideoList));
  ASSERT_FALSE(host_.writes.empty());
  // Neither card hits, so every write withdraws the remedy. There is at least one write, so
  // withdrawal is an action, not a skipped step.
  for (const std::string& w : host_.writes) EXPECT_EQ(w, kAuto);
  EXPECT_TRUE(host_.eventsNamed("env_gpu_driver_bug_hit").empty());
}

TEST_F(BugListCheckTest, SwitchesDecideOverHits) {
  const struct {
    const char* name;
    json switches;
    std::vector<std::string> writes;
    json result;
    std::size_t hitEvents;
  } cases[] = {
      {"force_open applies on every card", {{"disable_hw_video_render", "force_open"}}, {kWarp, kWarp},
       {{"10DE_25A2", {{"disable_hw_video_render", 1}}}, {"1002_73BF", {{"disable_hw_video_render", 1}}}}, 2},
      {"feature not named is closed", {{"other", "open"}}, {kAuto, kAuto},
       {{"10DE_25A2", {{"disable_hw_video_render", 0}}}, {"1002_73BF", {{"disable_hw_video_render", 0}}}}, 0},
      {"switches not an object", json::array({"open"}), {kAuto, kAuto},
       {{"10DE_25A2", {{"disable_hw_video_render", 0}}}, {"1002_73BF", {{"disable_hw_video_render", 0}}}}, 0},
      {"none records nothing", {{"disable_hw_video_render", "none"}}, {}, json::object(), 0},
      {"unknown value records nothing", {{"disable_hw_video_render", "on"}}, {}, json::object(), 0},
      {"value not text records nothing", {{"disable_hw_video_render", 1}}, {}, json::object(), 0},
  };
  // Each case starts fresh because switches are read only once per check.
  for (const auto& c : cases) {
    GpuBugListCache cache;
    GpuBugListCheck check(cache);
    FakeBugListHost host;
    host.switches = c.switches;
    host.machineCards = {kNvLaptop, kAmd};  // neither hits the Intel entry
    check.setConfigFilePath(writeList(kIntelVideoList));
    ASSERT_TRUE(check.doCheck(false, host)) << c.name;
    // force_open writes and reports a hit event for each card even though neither matches. A
    // feature missing from the switches, or switches that are not an object, count as closed and
    // withdraw. None, unknown text or a non-text value gives no writes and an empty result.
    EXPECT_EQ(host.writes, c.writes) << c.name;
    EXPECT_EQ(check.resultJson(), c.result) << c.name;
    EXPECT_EQ(host.eventsNamed("env_gpu_driver_bug_hit").size(), c.hitEvents) << c.name;
  }
  // After the cases, at least one captured trace line contains this text.
  const auto lines = TraceCapture::takeTexts();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("error condition!!!") != std::string::npos; }));
}

TEST_F(BugListCheckTest, SwitchesAreReadOnceForTheLifeOfTheCheck) {
  host_.machineCards = {kIntelXe};
  host_.switches = {{"disable_hw_video_render", "open"}};
  ASSERT_TRUE(run(kIntelVideoList));
  host_.switches = {{"disable_hw_video_render", "close"}};
  ASSERT_TRUE(run(kIntelVideoList));
  // The second run's "close" is never seen. The host was asked for switches once, and both runs
  // applied warp.
  EXPECT_EQ(host_.switchReads, 1);
  // The remedy is written again on the second run, not skipped because it was already applied.
  EXPECT_EQ(host_.writes, (std::vector<std::string>{kWarp, kWarp}));
}

TEST_F(BugListCheckTest, QtRenderRemedyWritesOnlyOnHit) {
  const json list = {{"entries",
                      {{{"id", 7}, {"vendor_id", {"1002"}}, {"features", {"disable_hw_qt_render"}}}}}};
  host_.switches = {{"disable_hw_qt_render", "open"}};
  host_.machineCards = {kNvDesktop};
  ASSERT_TRUE(run(list));
  // The entry names vendor 1002, so the NVIDIA card misses. Unlike the video-render remedy, a miss
  // here writes nothing.
  EXPECT_TRUE(host_.writes.empty());

  host_.machineCards = {kAmd};
  ASSERT_TRUE(run(list));
  // The write record has an empty group before the key. The event below reports the same write
  // with value "0".
  EXPECT_EQ(host_.writes, std::vector<std::string>{"globalSetting:/hardwareRenderEnable=false"});
  const auto written = host_.eventsNamed("env_write_config_success");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].params["file_name"], "globalSetting.ini");
  EXPECT_EQ(written[0].params["key"], "hardwareRenderEnable");
  EXPECT_EQ(written[0].params["value"], "0");
}

TEST_F(BugListCheckTest, NvidiaShimModeAsksTheDaemonOnNvidiaCardsOnly) {
  const json list = {{"entries", {{{"id", 9}, {"features", {"nv_shim_render_mode"}}}}}};
  // This is the exact wide-string command the daemon must receive; the comparison is made on the
  // first recorded command.
  const std::wstring kAsk = LR"(getNvidiaUserProfile "Orvena Pro" SHIM_RENDERING_MODE)";
  const struct {
    const char* name;
    GraphicsCardRecord card;
    int daemonExit;
    std::size_t asks;
    int shimCalls;
    int needReset;
  } cases[] = {
      {"nvidia, profile set", kNvDesktop, 1, 1, 1, 1},
      {"nvidia, profile set high", kNvDesktop, 3, 1, 1, 1},
      {"nvidia, profile default", kNvDesktop, 0, 1, 0, 0},
      {"nvidia, daemon missing", kNvDesktop, -1, 1, 0, 0},
      {"intel", kIntelXe, 1, 0, 0, -1},
  };
  // A daemon exit of 1 or 3 leads to one shim call and need_reset 1. An exit of 0 or -1 skips the
  // shim call and reports need_reset 0. A non-NVIDIA card sends no daemon command and reports no
  // event, which needReset -1 marks.
  for (const auto& c : cases) {
    GpuBugListCache cache;
    GpuBugListCheck check(cache);
    FakeBugListHost host;
    host.switches = {{"nv_shim_render_mode", "open"}};
    host.machineCards = {c.card};
    host.daemonExitCode = c.daemonExit;
    // A distinct answer lets the event's "result" show whether the shim's value was passed
    // through: 5 when called, 0 otherwise.
    host.shimAnswer = 5;
    check.setConfigFilePath(writeList(list));
    ASSERT_TRUE(check.doCheck(false, host)) << c.name;
    EXPECT_EQ(host.daemonCommands.size(), c.asks) << c.name;
    if (!host.daemonCommands.empty()) {
      EXPECT_TRUE(host.daemonCommands[0] == kAsk) << c.name;
    }
    EXPECT_EQ(host.shimCalls, c.shimCalls) << c.name;
    const auto events = host.eventsNamed("nv_shim_check_result");
    ASSERT_EQ(events.size(), c.needReset < 0 ? 0u : 1u) << c.name;
    // The Intel case stops here, since there is no event or NVIDIA result to check.
    if (c.needReset < 0) continue;
    EXPECT_EQ(events[0].params["need_reset"], c.needReset) << c.name;
    EXPECT_EQ(events[0].params["result"], c.shimCalls ? 5 : 0) << c.name;
    EXPECT_EQ(events[0].params["driver_version"], "31.0.15.3623") << c.name;
    // The entry has no restrictions, so the result records 1 for the NVIDIA card whatever the
    // daemon answered.
    EXPECT_EQ(check.resultJson(), json({{"10DE_2504", {{"nv_shim_render_mode", 1}}}})) << c.name;
  }
}

TEST_F(BugListCheckTest, SimulatedRunComputesAndReportsButActsAndCachesNothing) {
  host_.switches = {{"disable_hw_video_render", "open"}, {"nv_shim_render_mode", "force_open"}};
  host_.machineCards = {kIntelXe, kNvLaptop};
  host_.daemonExitCode = 1;
  json list = kIntelVideoList;
  list["entries"].push_back({{"id", 2}, {"features", {"nv_shim_render_mode"}}});
  cache_.setSimulate(true);
  // The run is simulated on both the cache and the check.
  ASSERT_TRUE(run(list, true));
  EXPECT_TRUE(host_.writes.empty());
  EXPECT_TRUE(host_.daemonCommands.empty());
  EXPECT_EQ(host_.shimCalls, 0);
  // The Intel card hits entry 101 for video render, and the unrestricted entry 2 hits both cards
  // for the shim feature: 1 + 2 = 3 events, reported even in simulation.
  EXPECT_EQ(host_.eventsNamed("env_gpu_driver_bug_hit").size(), 3u);
  EXPECT_EQ(check_.resultJson()["8086_9A49"]["disable_hw_video_render"], 1);
  EXPECT_EQ(cache_.toJson(), nlohmann::ordered_json::object());
  EXPECT_FALSE(cache_.WriteCacheToFile());
  // The cache stays empty, refuses to write, and leaves no file behind.
  EXPECT_FALSE(QFile::exists(GpuBugListCache::filePath()));
}

TEST_F(BugListCheckTest, FirstRecordedValueStaysInResultAndCacheFile) {
  host_.switches = {{"disable_hw_video_render", "open"}};
  host_.machineCards = {kIntelXe};
  ASSERT_TRUE(run(kIntelVideoList));
  host_.machineCards = {kIntelXe, kNvLaptop};
  host_.switches = {};  // read once: the second run still sees "open"
  // This list only hits AMD cards, so the Intel card would now miss. Its earlier 1 must survive,
  // and the NVIDIA card is added with 0.
  ASSERT_TRUE(run(json{{"entries", json::array({{{"id", 1}, {"vendor_id", {"1002"}},
                                                 {"features", {"disable_hw_video_render"}}}})}}));
  const json expected = {{"8086_9A49", {{"disable_hw_video_render", 1}}},
                         {"10DE_25A2", {{"disable_hw_video_render", 0}}}};
  EXPECT_EQ(check_.resultJson(), expected);

  // The file stores each card as an array of feature and feature_value pairs rather than the
  // nested object that resultJson returns.
  ASSERT_TRUE(cache_.WriteCacheToFile());
  EXPECT_EQ(GpuBugListCache::filePath(), home_.configDir() + "/gpu_feature_cache.json");
  const QByteArray text = lumo::testkit::readFile(GpuBugListCache::filePath());
  EXPECT_EQ(json::parse(text.toStdString()),
            json::parse(R"({"8086_9A49":[{"feature":"disable_hw_video_render","feature_value":1}],
                            "10DE_25A2":[{"feature":"disable_hw_video_render","feature_value":0}]})"));
  EXPECT_TRUE(text.contains("\n  \"8086_9A49\""));  // two-space indentation, first card first
  // No temporary or backup files are left in the config directory after the write.
  EXPECT_TRUE(QDir(home_.configDir()).entryList({"*.tmp", "*~"}, QDir::Files).isEmpty());
}

TEST_F(BugListCheckTest, UnreadableListRecordsNothing) {
  host_.switches = {{"disable_hw_video_render", "force_open"}};
  host_.machineCards = {kIntelXe};
  const struct {
    const char* name;
    QByteArray content;
    const char* line;
  } cases[] = {
      {"empty file", "", "content is empty"},
      {"not JSON", "<html>", "parse json error, error:"},
      {"empty object", "{}", "parse json object is null"},
      {"no entries", R"({"entries_v2":[]})", "parse json object, not exist entries object"},
  };
  // Every case reuses bad.json, and each must log its own reason. take() clears earlier lines
  // first so the search covers only this run.
  for (const auto& c : cases) {
    const QString path = dir_.filePath("bad.json");
    lumo::testkit::writeFile(path, c.content);
    check_.setConfigFilePath(path);
    TraceCapture::take();
    EXPECT_FALSE(check_.doCheck(false, host_)) << c.name;
    const auto lines = TraceCapture::takeTexts();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(c.line) != std::string::npos; }))
        << c.name;
  }
  // A missing file also fails. After every failed run, the check still reports no run, an empty
  // result, no writes and no events.
  check_.setConfigFilePath(dir_.filePath("missing.json"));
  EXPECT_FALSE(check_.doCheck(false, host_));
  EXPECT_FALSE(check_.hasRun());
  EXPECT_EQ(check_.resultJson(), json::object());
  EXPECT_TRUE(host_.writes.empty());
  EXPECT_TRUE(host_.events.empty());
}

TEST_F(BugListCheckTest, VersionsOfTheMachineAndHost) {
  // 0x12345 keeps its low 16 bits, 0x2345, which is 8192 + 768 + 64 + 5 = 9029.
  EXPECT_EQ(GpuBugListCheck::osVersionText({true, 10, 0, 0x12345, ""}), "10.0.9029");  // low 16 bits of the build
  EXPECT_EQ(GpuBugListCheck::osVersionText({true, 6, 1, 7601, ""}), "6.1.7601");
  // The default host version joins the version text and build number with a dot.
  EXPECT_EQ(GpuBugListCheck::defaultAppVersion(), std::string(LUMO_VERSION_TEXT) + "." + std::to_string(LUMO_BUILD_NUMBER));

  // This entry needs an OS below 10.0 and a host version of at least 2.0.
  const json list = {{"entries",
                      {{{"id", 1},
                        {"os", {{"version", {{"op", "<"}, {"value", "10.0"}}}}},
                        {"app_version", {{"op", ">="}, {"value", "2.0"}}},
                        {"features", {"disable_hw_video_render"}}}}}};
  host_.switches = {{"disable_hw_video_render", "open"}};
  host_.machineCards = {kIntelXe};
  // 6.1.7601 is below 10.0, so only the host version decides the outcome.
  host_.os = {true, 6, 1, 7601, ""};
  check_.setAppVersion("1.9.0.5");
  ASSERT_TRUE(run(list));
  EXPECT_EQ(host_.writes, std::vector<std::string>{kAuto});
  check_.setAppVersion("2.0.0.1");
  // Clearing the writes leaves only the second run's write to compare.
  host_.writes.clear();
  ASSERT_TRUE(run(list));
  EXPECT_EQ(host_.writes, std::vector<std::string>{kWarp});
}

}  // namespace
