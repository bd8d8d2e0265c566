#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One comparison of a list entry: an operator ("like", "beginwith", "between",
// ">", "<", "=", ">=", "<=") with its operand and, for "between", the upper bound.
struct BugListCondition {
  std::string op;
  std::string value;
  std::string value2;
};

// How a restricting field of an entry was written. An absent (or empty) field
// restricts nothing; a field of the wrong type restricts everything, so a typo
// in the list never widens an entry to every machine.
enum class BugListField : std::uint8_t { Absent, Present, WrongType };

// One entry of the GPU driver bug list, read with its types checked.
struct GpuBugListEntry {
  bool empty = false;  // {} or not an object at all

  bool hasId = false;
  std::int32_t id = 0;
  bool disabled = false;  // "enable" is 0 (or not a number)
  std::string description;

  // "os": {"version": {...}}. Absent also for an empty "os" or "version".
  BugListField os = BugListField::Absent;
  bool osObjectEmpty = false;       // "os": {}
  bool osVersionEmpty = false;      // "os": {"version": {}}
  BugListCondition osVersion;

  BugListField appVersion = BugListField::Absent;
  BugListCondition appVersionCondition;

  // Absent also for empty arrays. Elements that are not strings are dropped.
  BugListField vendorIds = BugListField::Absent;
  std::vector<std::string> vendorIdList;
  BugListField deviceIds = BugListField::Absent;
  std::vector<std::string> deviceIdList;

  // Absent also for an empty array; elements that are not objects are dropped,
  // so an array of nothing but such elements matches no driver.
  BugListField driverVersions = BugListField::Absent;
  std::vector<BugListCondition> driverVersionList;

  bool hasFeatures = false;  // "features" is an array
  std::vector<std::string> features;
};
