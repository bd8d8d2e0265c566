#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "drivercheck/GpuBugListEntry.h"

// Pure decisions of the bug list: no files, no machine, no logging. The check
// feeds them the machine and acts on what they answer.

// Version order: parts split at ".", compared as decimal integers, a part that
// is not a number or is missing counting 0. Negative, zero or positive.
int compareBugListVersions(std::string_view a, std::string_view b);

// Whether `current` satisfies the condition; an unknown operator never does.
bool bugListConditionHolds(const BugListCondition& condition, std::string_view current);

// A card as the matcher sees it: IDs as hexadecimal text, its installed driver's version.
struct BugListCard {
  std::string vendorId;
  std::string deviceId;
  std::string driverVersion;
};

// Why an entry did not hit a card, in the order the steps are tried.
enum class BugListMiss : std::uint8_t {
  None,  // a hit
  AppVersion,
  EmptyEntry,
  NoId,
  Disabled,
  Os,
  EmptyCardVendor,
  EmptyCardDevice,
  Vendor,
  Device,
  DriverVersion,
};

// An ID of the list ("0x10de", "10DE") against a card's ID, case ignored.
bool bugListIdMatches(std::string_view listId, std::string_view cardId);

bool bugListOsHits(const GpuBugListEntry& entry, std::string_view osVersion);
bool bugListAppVersionHits(const GpuBugListEntry& entry, std::string_view appVersion);
bool bugListDriverVersionHits(const GpuBugListEntry& entry, std::string_view driverVersion);

// One entry against one card on this system and host version.
BugListMiss matchBugListEntry(const GpuBugListEntry& entry, const BugListCard& card, std::string_view osVersion,
                              std::string_view appVersion);

// One feature name and the entries that name it, in file order.
struct BugListFeatureItem {
  std::string name;
  std::vector<std::size_t> entries;  // indexes into the entry list
};

// Features in order of first appearance.
std::vector<BugListFeatureItem> groupBugListFeatures(const std::vector<GpuBugListEntry>& entries);

// The remote switch of one feature.
enum class BugListSwitch : std::uint8_t { Open, Close, ForceOpen, None, Other };
// "open", "close", "force_open", "none" ignoring case; anything else is Other.
BugListSwitch bugListSwitchFromText(std::string_view text);

enum class BugListDecision : std::uint8_t {
  Apply,     // force_open, or open and hit
  Withdraw,  // close, or open and not hit
  Undecided  // none, or a value the program does not know
};
BugListDecision decideBugListFeature(BugListSwitch featureSwitch, bool hit);

// The outcome for one card and one feature.
struct BugListVerdict {
  std::size_t card = 0;     // index into the cards
  std::size_t feature = 0;  // index into the feature items
  bool hit = false;
  std::size_t entry = 0;  // the entry that hit, when hit
  BugListDecision decision = BugListDecision::Undecided;
};

// Every card against every feature, card by card, features in order. The
// observer (optional) sees each entry's outcome on a card once, when first needed.
using BugListMatchObserver =
    std::function<void(std::size_t card, std::size_t entry, BugListMiss outcome)>;
std::vector<BugListVerdict> evaluateGpuBugList(const std::vector<GpuBugListEntry>& entries,
                                               const std::vector<BugListFeatureItem>& features,
                                               const std::vector<BugListCard>& cards,
                                               const std::vector<BugListSwitch>& switches,  // one per feature
                                               std::string_view osVersion, std::string_view appVersion,
                                               const BugListMatchObserver& observer = {});
