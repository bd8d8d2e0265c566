// The GPU driver bug list: its parser, the feature grouping, the matcher over a
// few cards and the version order. Input (FuzzedDataProvider): system and host
// versions, two versions to compare, the cards and the feature switches, then
// the list text.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "drivercheck/GpuBugListMatcher.h"
#include "drivercheck/GpuBugListParser.h"
#include "platform/JsonDepth.h"

namespace {

// The optional detail goes after ": " and is left out when empty.
[[noreturn]] void broken(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "gpu_bug_list_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// Two conditions are equal when the operator and both operands match.
bool sameCondition(const BugListCondition& a, const BugListCondition& b) {
  return a.op == b.op && a.value == b.value && a.value2 == b.value2;
}

// Compares every parsed field. The driver-version conditions go one by one through
// `sameCondition`, after a size check so the index stays in range.
bool sameEntry(const GpuBugListEntry& a, const GpuBugListEntry& b) {
  if (a.driverVersionList.size() != b.driverVersionList.size()) return false;
  for (std::size_t i = 0; i < a.driverVersionList.size(); ++i)
    if (!sameCondition(a.driverVersionList[i], b.driverVersionList[i])) return false;
  return a.empty == b.empty && a.hasId == b.hasId && a.id == b.id && a.disabled == b.disabled &&
         a.description == b.description && a.os == b.os && a.osObjectEmpty == b.osObjectEmpty &&
         a.osVersionEmpty == b.osVersionEmpty && sameCondition(a.osVersion, b.osVersion) &&
         a.appVersion == b.appVersion && sameCondition(a.appVersionCondition, b.appVersionCondition) &&
         a.vendorIds == b.vendorIds && a.vendorIdList == b.vendorIdList && a.deviceIds == b.deviceIds &&
         a.deviceIdList == b.deviceIdList && a.driverVersions == b.driverVersions && a.hasFeatures == b.hasFeatures &&
         a.features == b.features;
}

// Parses the text a second time and requires an identical result, then checks the error class
// against an independent JSON parse and a depth probe, and last checks per-entry invariants.
void checkParse(std::string_view text, const GpuBugListParseResult& result) {
  const GpuBugListParseResult again = parseGpuBugList(text);
  if (again.error != result.error || again.syntaxError != result.syntaxError ||
      again.entries.size() != result.entries.size())
    broken("parse is not deterministic");
  for (std::size_t i = 0; i < result.entries.size(); ++i)
    if (!sameEntry(result.entries[i], again.entries[i])) broken("parse is not deterministic", std::to_string(i));

  // The non-throwing reader of outside JSON agrees on what the text is.
  const nlohmann::json root = platform::parseOutsideJson(text);
  // Holds a value only when the text nests deeper than the platform limit.
  const bool tooDeep = platform::jsonNestingBeyond(text).has_value();
  switch (result.error) {
    case BugListParseError::TooDeep:
      if (!tooDeep) broken("refused as too deep, but is not");
      break;
    case BugListParseError::NotJson:
      // "Not JSON" is only right for text that is within the depth limit and that the independent
      // reader also discards.
      if (tooDeep || !root.is_discarded()) broken("refused as no JSON, but parses");
      break;
    case BugListParseError::NotAnObject:
      // A non-empty object may not be refused this way, but an empty object `{}` may.
      if (root.is_discarded() || (root.is_object() && !root.empty())) broken("refused as no object, but is one");
      break;
    case BugListParseError::NoEntries:
      // "No entries" requires an object whose "entries" is missing or not an array.
      if (!root.is_object() || (root.contains("entries") && root["entries"].is_array()))
        broken("refused for its entries, but has them");
      break;
    case BugListParseError::None:
      // An accepted list has one parsed entry per element of "entries", including elements that
      // parse as empty entries.
      if (!root.is_object() || !root.contains("entries") || !root["entries"].is_array() ||
          root["entries"].size() != result.entries.size())
        broken("entries not one per element of the list");
      // A syntax error may be reported with an accepted list only when that list has no entries.
      if (!result.entries.empty() && result.syntaxError != 0) broken("syntax error on an accepted list");
      break;
  }
  // These hold for every entry, whatever else the entry contains.
  if (!result.ok() && !result.entries.empty()) broken("refused list has entries");
  for (const GpuBugListEntry& entry : result.entries) {
    if (entry.empty && (entry.hasId || entry.hasFeatures || !entry.features.empty())) broken("empty entry has fields");
    if (!entry.hasFeatures && !entry.features.empty()) broken("features without a features array");
    if (entry.vendorIds == BugListField::Absent && !entry.vendorIdList.empty()) broken("absent vendor IDs listed");
    if (entry.deviceIds == BugListField::Absent && !entry.deviceIdList.empty()) broken("absent device IDs listed");
  }
}

// Features map to ascending entry indexes. The first pass checks each group against the entries;
// the second walks the entries in file order to check coverage and ordering.
void checkGroups(const std::vector<GpuBugListEntry>& entries, const std::vector<BugListFeatureItem>& items) {
  std::map<std::string, std::size_t> index;
  for (std::size_t f = 0; f < items.size(); ++f) {
    if (!index.emplace(items[f].name, f).second) broken("feature grouped twice", items[f].name);
    if (items[f].entries.empty()) broken("feature without entries", items[f].name);
    for (std::size_t k = 0; k < items[f].entries.size(); ++k) {
      const std::size_t e = items[f].entries[k];
      if (e >= entries.size()) broken("feature names an entry past the list", items[f].name);
      if (k > 0 && items[f].entries[k - 1] >= e) broken("entries of a feature out of file order", items[f].name);
      const auto& names = entries[e].features;
      if (std::find(names.begin(), names.end(), items[f].name) == names.end())
        broken("feature names an entry that does not name it", items[f].name);
    }
  }
  // Every feature of every entry is grouped, in order of first appearance.
  std::size_t nextNew = 0;
  // `nextNew` counts the features met so far, so a feature seen for the first time must have
  // exactly that index. For example, entries [a,b] and [c,a] must group as a=0, b=1, c=2.
  for (std::size_t e = 0; e < entries.size(); ++e) {
    for (const std::string& name : entries[e].features) {
      const auto it = index.find(name);
      if (it == index.end()) broken("feature of the list not grouped", name);
      const auto& list = items[it->second].entries;
      if (std::find(list.begin(), list.end(), e) == list.end()) broken("entry missing from its feature", name);
      if (it->second > nextNew) broken("features not in order of first appearance", name);
      if (it->second == nextNew) ++nextNew;
    }
  }
  // A group index never reached by the walk would be a feature no entry names.
  if (nextNew != items.size()) broken("grouping invented a feature");
}

// Runs the evaluation with an observer and checks that each card-entry pair is reported at most
// once, with the same outcome as a direct `matchBugListEntry` call.
void checkVerdicts(const std::vector<GpuBugListEntry>& entries, const std::vector<BugListFeatureItem>& items,
                   const std::vector<BugListCard>& cards, const std::vector<BugListSwitch>& switches,
                   const std::string& os, const std::string& app) {
  std::set<std::pair<std::size_t, std::size_t>> observed;
  const auto observer = [&](std::size_t card, std::size_t entry, BugListMiss outcome) {
    if (card >= cards.size() || entry >= entries.size()) broken("observer told of something absent");
    if (!observed.emplace(card, entry).second) broken("entry matched twice on one card");
    if (outcome != matchBugListEntry(entries[entry], cards[card], os, app)) broken("observer told another outcome");
  };
  const std::vector<BugListVerdict> verdicts = evaluateGpuBugList(entries, items, cards, switches, os, app, observer);
  // Verdicts are card-major: index i is card i / items.size(), feature i % items.size(). For
  // example, with 3 features, index 4 is card 1, feature 1. With no features the loop never runs,
  // so the division is never by zero.
  if (verdicts.size() != cards.size() * items.size()) broken("not one verdict per card and feature");
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    const BugListVerdict& v = verdicts[i];
    if (v.card != i / items.size() || v.feature != i % items.size()) broken("verdicts out of order");
    const auto& list = items[v.feature].entries;
    // The first entry of the feature that hits the card, or none.
    std::size_t first = entries.size();
    for (const std::size_t e : list) {
      if (matchBugListEntry(entries[e], cards[v.card], os, app) == BugListMiss::None) {
        first = e;
        break;
      }
    }
    if (v.hit != (first != entries.size())) broken("hit disagrees with the entries", items[v.feature].name);
    if (v.hit && v.entry != first) broken("hit names another entry than the first that hits", items[v.feature].name);
    // A feature with no switch is treated as Close, matching the shortened switch list built in
    // `LLVMFuzzerTestOneInput`.
    const BugListSwitch sw = v.feature < switches.size() ? switches[v.feature] : BugListSwitch::Close;
    if (v.decision != decideBugListFeature(sw, v.hit)) broken("decision disagrees with the switch");
    // Force_open applies and close withdraws whether or not an entry hit.
    if (sw == BugListSwitch::ForceOpen && v.decision != BugListDecision::Apply) broken("force_open not applied");
    if (sw == BugListSwitch::Close && v.decision != BugListDecision::Withdraw) broken("close not withdrawn");
  }
}

// Checks the version order for range, antisymmetry, reflexivity, substitutability of equal
// versions and transitivity, over three fuzzed strings.
void checkVersions(const std::string& a, const std::string& b, const std::string& c) {
  const int ab = compareBugListVersions(a, b);
  const int ba = compareBugListVersions(b, a);
  const int ac = compareBugListVersions(a, c);
  const int bc = compareBugListVersions(b, c);
  if (ab < -1 || ab > 1) broken("comparison outside -1..1", a + " " + b);
  if (ab != -ba) broken("comparison not antisymmetric", a + " " + b);
  if (compareBugListVersions(a, a) != 0) broken("version differs from itself", a);
  if (ab == 0 && ac != bc) broken("equal versions order a third one otherwise", a + " " + b + " " + c);
  if (ab <= 0 && bc <= 0 && ac > 0) broken("comparison not transitive", a + " " + b + " " + c);
  // A trailing ".0" changes nothing: missing parts count 0.
  if (compareBugListVersions(a + ".0", a) != 0) broken("trailing zero part counts", a);

  // The operators agree with the order.
  const auto holds = [&](const char* op) { return bugListConditionHolds({op, b, {}}, a); };
  if (holds(">") != (ab > 0) || holds("<") != (ab < 0) || holds("=") != (ab == 0) || holds(">=") != (ab >= 0) ||
      holds("<=") != (ab <= 0))
    broken("operator disagrees with the order", a + " " + b);
  // BETWEEN is inclusive at both ends: b ≤ a ≤ c.
  const bool between = bugListConditionHolds({"BETWEEN", b, c}, a);
  if (between != (ba <= 0 && ac <= 0)) broken("between disagrees with the order", a + " " + b + " " + c);
  if (bugListConditionHolds({"like", "", {}}, a) != true) broken("empty like does not hold");
  if (bugListConditionHolds({"beginwith", a, {}}, a + b) != true) broken("a text does not begin with itself");
  // Already-prefixed IDs are skipped, because adding "0x" again would give "0x0x…", which is not
  // the same ID.
  const bool prefixed = a.size() >= 2 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X');
  if (!prefixed && bugListIdMatches("0x" + a, b) != bugListIdMatches(a, b))
    broken("0x prefix changes an ID match", a + " " + b);
}

}  // namespace

// Input is consumed in order: os, app, two versions, 0 to 3 cards, a 32-bit switch word, and the
// rest as the list text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024) return -1;
  FuzzedDataProvider input(data, size);
  const std::string os = input.ConsumeRandomLengthString(32);
  const std::string app = input.ConsumeRandomLengthString(32);
  const std::string versionA = input.ConsumeRandomLengthString(48);
  const std::string versionB = input.ConsumeRandomLengthString(48);
  std::vector<BugListCard> cards(input.ConsumeIntegralInRange<std::size_t>(0, 3));
  for (BugListCard& card : cards) {
    card.vendorId = input.ConsumeRandomLengthString(8);
    card.deviceId = input.ConsumeRandomLengthString(8);
    card.driverVersion = input.ConsumeRandomLengthString(32);
  }
  // Bit 31 decides whether the last feature gets no switch. Two bits per feature pick the switch
  // text, repeating every 15 features; for example, feature 16 uses bits 2 and 3.
  const std::uint32_t switchBits = input.ConsumeIntegral<std::uint32_t>();
  const std::string text = input.ConsumeRemainingBytesAsString();

  // The os string is reused as the third version, so the three-way order checks run without
  // consuming more input.
  checkVersions(versionA, versionB, os);
  const GpuBugListParseResult parsed = parseGpuBugList(text);
  checkParse(text, parsed);
  // Refused lists end here, after the parse checks, since they have nothing to group.
  if (!parsed.ok()) return 0;

  const std::vector<BugListFeatureItem> items = groupBugListFeatures(parsed.entries);
  checkGroups(parsed.entries, items);
  static const char* const kSwitchTexts[] = {"open", "close", "Force_Open", "none"};
  std::vector<BugListSwitch> switches;
  // One feature may lack its switch: the evaluation then closes it.
  for (std::size_t f = 0; f + (switchBits >> 31) < items.size(); ++f)
    switches.push_back(bugListSwitchFromText(kSwitchTexts[(switchBits >> (2 * (f % 15))) & 3]));
  checkVerdicts(parsed.entries, items, cards, switches, os, app);
  return 0;
}
