/*
 * Implements the pure matching of the bug list: ASCII case-insensitive text tests, version
 * comparison over digit strings, the evaluation of one condition, one entry against one card in a
 * fixed order of steps, grouping of entries by feature, and the mapping of a switch to a decision.
 * evaluateGpuBugList ties these together. It walks cards and then features, and stores each
 * entry's outcome per card, so an entry listed under several features is matched once per card and
 * the observer sees that outcome once.
 */
#include "drivercheck/GpuBugListMatcher.h"

#include <algorithm>
#include <unordered_map>

namespace {

// Only ASCII letters fold; every other byte, including UTF-8 sequences, must be equal as it
// stands.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  // An empty part is found in any text, so a "like" condition with an empty value holds for every
  // current value.
  if (part.empty()) return true;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (equalIgnoringCase(text.substr(i, part.size()), part)) return true;
  return false;
}

// A version part as a decimal number without leading zeros; "" for 0 and for
// anything that is not a plain number. Kept as digits so that no length of
// number overflows.
std::string_view numericPart(std::string_view part) {
  // An empty part, such as the missing parts of a shorter version, gives "" the same way 0 does.
  if (part.empty()) return {};
  for (const char c : part)
    if (c < '0' || c > '9') return {};
  // Stripping leading zeros lets compareDigits rank by length: "007" becomes "7". An all-zero part
  // becomes "", so "0", "00", "x1" and "" all compare equal.
  const std::size_t first = part.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : part.substr(first);
}

int compareDigits(std::string_view a, std::string_view b) {
  // Without leading zeros, a longer digit string is the larger number: "10" against "9" gives 1.
  // Equal lengths compare byte by byte, which matches numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The next part of `text` from `pos`; pos moves past its "." (npos at the end).
std::string_view nextPart(std::string_view text, std::size_t& pos) {
  // Once one side is used up it keeps yielding "", which pads it with zero parts.
  if (pos == std::string_view::npos) return {};
  const std::size_t dot = text.find('.', pos);
  // When no dot follows, the length is npos and the part takes the rest of the text.
  std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
  pos = dot == std::string_view::npos ? std::string_view::npos : dot + 1;
  return part;
}

}  // namespace

int compareBugListVersions(std::string_view a, std::string_view b) {
  std::size_t pa = 0;
  std::size_t pb = 0;
  // The loop runs until both sides are used up. For "1.2" against "1.2.0", the third round
  // compares "" with "0" (both ""), so the result is 0. For "1.2" against "1.2.1" it is -1.
  while (pa != std::string_view::npos || pb != std::string_view::npos) {
    const int c = compareDigits(numericPart(nextPart(a, pa)), numericPart(nextPart(b, pb)));
    if (c != 0) return c;
  }
  return 0;
}

bool bugListConditionHolds(const BugListCondition& condition, std::string_view current) {
  const std::string_view op = condition.op;
  if (equalIgnoringCase(op, "like")) return containsIgnoringCase(current, condition.value);
  if (equalIgnoringCase(op, "beginwith")) return startsWithIgnoringCase(current, condition.value);
  // Both bounds are inclusive: value <= current <= value2. With reversed bounds the condition
  // never holds.
  if (equalIgnoringCase(op, "between"))
    return compareBugListVersions(condition.value, current) <= 0 &&
           compareBugListVersions(current, condition.value2) <= 0;
  const int c = compareBugListVersions(current, condition.value);
  // The symbolic operators are matched exactly, and anything unrecognised falls through to false.
  if (op == ">") return c > 0;
  if (op == "<") return c < 0;
  if (op == "=") return c == 0;
  if (op == ">=") return c >= 0;
  if (op == "<=") return c <= 0;
  return false;
}

bool bugListIdMatches(std::string_view listId, std::string_view cardId) {
  // Only the list side loses a "0x"/"0X" prefix, so "0x10DE" matches "10de". A card ID that
  // carries the prefix itself would not match.
  if (startsWithIgnoringCase(listId, "0x")) listId.remove_prefix(2);
  return equalIgnoringCase(listId, cardId);
}

bool bugListOsHits(const GpuBugListEntry& entry, std::string_view osVersion) {
  if (entry.os == BugListField::Absent) return true;
  // A WrongType field makes the entry miss on every system.
  return entry.os == BugListField::Present && bugListConditionHolds(entry.osVersion, osVersion);
}

bool bugListAppVersionHits(const GpuBugListEntry& entry, std::string_view appVersion) {
  if (entry.appVersion == BugListField::Absent) return true;
  return entry.appVersion == BugListField::Present && bugListConditionHolds(entry.appVersionCondition, appVersion);
}

bool bugListDriverVersionHits(const GpuBugListEntry& entry, std::string_view driverVersion) {
  // Any state other than Absent is decided by the list alone, so an empty list matches no driver.
  if (entry.driverVersions == BugListField::Absent) return true;
  return std::any_of(entry.driverVersionList.begin(), entry.driverVersionList.end(),
                     [&](const BugListCondition& c) { return bugListConditionHolds(c, driverVersion); });
}

namespace {

bool idListHits(BugListField field, const std::vector<std::string>& list, std::string_view cardId) {
  // As with drivers, WrongType or an empty list means no card ID hits.
  if (field == BugListField::Absent) return true;
  return std::any_of(list.begin(), list.end(), [&](const std::string& id) { return bugListIdMatches(id, cardId); });
}

}  // namespace

BugListMiss matchBugListEntry(const GpuBugListEntry& entry, const BugListCard& card, std::string_view osVersion,
                              std::string_view appVersion) {
  // The app-version step comes first but is skipped for empty entries, so they always report
  // EmptyEntry.
  if (!entry.empty && !bugListAppVersionHits(entry, appVersion)) return BugListMiss::AppVersion;
  if (entry.empty) return BugListMiss::EmptyEntry;
  if (!entry.hasId) return BugListMiss::NoId;
  if (entry.disabled) return BugListMiss::Disabled;
  if (!bugListOsHits(entry, osVersion)) return BugListMiss::Os;
  // A card with no vendor or device ID misses every entry, even entries that do not restrict IDs.
  if (card.vendorId.empty()) return BugListMiss::EmptyCardVendor;
  if (card.deviceId.empty()) return BugListMiss::EmptyCardDevice;
  if (!idListHits(entry.vendorIds, entry.vendorIdList, card.vendorId)) return BugListMiss::Vendor;
  if (!idListHits(entry.deviceIds, entry.deviceIdList, card.deviceId)) return BugListMiss::Device;
  if (!bugListDriverVersionHits(entry, card.driverVersion)) return BugListMiss::DriverVersion;
  return BugListMiss::None;
}

std::vector<BugListFeatureItem> groupBugListFeatures(const std::vector<GpuBugListEntry>& entries) {
  std::vector<BugListFeatureItem> items;
  std::unordered_map<std::string, std::size_t> byName;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (const std::string& name : entries[i].features) {
      // The value stored is the item's index, and it is stored only for the first entry naming the
      // feature.
      const auto [it, added] = byName.try_emplace(name, items.size());
      if (added) items.push_back(BugListFeatureItem{name, {}});
      std::vector<std::size_t>& list = items[it->second].entries;
      // An entry naming a feature twice is still one entry of it.
      if (list.empty() || list.back() != i) list.push_back(i);
    }
  }
  return items;
}

BugListSwitch bugListSwitchFromText(std::string_view text) {
  if (equalIgnoringCase(text, "open")) return BugListSwitch::Open;
  if (equalIgnoringCase(text, "close")) return BugListSwitch::Close;
  if (equalIgnoringCase(text, "force_open")) return BugListSwitch::ForceOpen;
  if (equalIgnoringCase(text, "none")) return BugListSwitch::None;
  return BugListSwitch::Other;
}

BugListDecision decideBugListFeature(BugListSwitch featureSwitch, bool hit) {
  // None and Other both give Undecided, so the check neither applies nor withdraws.
  switch (featureSwitch) {
    case BugListSwitch::ForceOpen:
      return BugListDecision::Apply;
    case BugListSwitch::Open:
      return hit ? BugListDecision::Apply : BugListDecision::Withdraw;
    case BugListSwitch::Close:
      return BugListDecision::Withdraw;
    default:
      return BugListDecision::Undecided;
  }
}

std::vector<BugListVerdict> evaluateGpuBugList(const std::vector<GpuBugListEntry>& entries,
                                               const std::vector<BugListFeatureItem>& features,
                                               const std::vector<BugListCard>& cards,
                                               const std::vector<BugListSwitch>& switches,
                                               std::string_view osVersion, std::string_view appVersion,
                                               const BugListMatchObserver& observer) {
  std::vector<BugListVerdict> verdicts;
  // Exactly one verdict is produced per card and feature pair.
  verdicts.reserve(cards.size() * features.size());
  // This sentinel lies outside the enumerated outcomes (None through DriverVersion), so it marks
  // an entry not yet matched on this card.
  constexpr auto kUnknown = static_cast<BugListMiss>(0xFF);
  std::vector<BugListMiss> outcome;
  for (std::size_t c = 0; c < cards.size(); ++c) {
    // An entry naming several features is matched once per card.
    outcome.assign(entries.size(), kUnknown);
    for (std::size_t f = 0; f < features.size(); ++f) {
      BugListVerdict verdict;
      verdict.card = c;
      verdict.feature = f;
      // Entries are tried in file order and the first hit wins, so verdict.entry is the earliest
      // matching entry. Entries after it are not matched for this feature.
      for (const std::size_t e : features[f].entries) {
        if (outcome[e] == kUnknown) {
          outcome[e] = matchBugListEntry(entries[e], cards[c], osVersion, appVersion);
          if (observer) observer(c, e, outcome[e]);
        }
        if (outcome[e] == BugListMiss::None) {
          verdict.hit = true;
          verdict.entry = e;
          break;
        }
      }
      // A feature without a switch counts as Close and is withdrawn.
      const BugListSwitch featureSwitch = f < switches.size() ? switches[f] : BugListSwitch::Close;
      verdict.decision = decideBugListFeature(featureSwitch, verdict.hit);
      verdicts.push_back(verdict);
    }
  }
  return verdicts;
}
