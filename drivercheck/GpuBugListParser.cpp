/*
 * Turns a GPU bug list text into entries without ever throwing. parseGpuBugList checks the raw
 * text's nesting depth first. It then parses the text and requires a non-empty top object whose
 * "entries" member is an array. Each element of that array becomes one entry through readEntry, in
 * file order. readEntry walks the keys of an element and hands each known key to a small reader,
 * which records for that field whether it was absent, present or of the wrong type. The helpers
 * keep no state between calls.
 */
#include "drivercheck/GpuBugListParser.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/JsonDepth.h"

namespace {

using Json = nlohmann::json;

// Out-of-range ids are clamped to the int32 bounds, not wrapped: the unsigned 5000000000 gives
// 2147483647, and -3e10 gives the int32 minimum.
std::int32_t clampedId(const Json& value) {
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  double number = 0;
  // Unsigned is handled first, because a value above the int64 maximum would not fit the signed
  // branch.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(hi) ? static_cast<std::int32_t>(hi) : static_cast<std::int32_t>(u);
  }
  if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(lo)) return static_cast<std::int32_t>(lo);
    if (i > static_cast<std::int64_t>(hi)) return static_cast<std::int32_t>(hi);
    return static_cast<std::int32_t>(i);
  }
  // Fractions are cut toward zero before clamping, so 7.9 gives 7 and -2.7 gives -2.
  number = std::trunc(value.get<double>());
  if (number < lo) return static_cast<std::int32_t>(lo);
  if (number > hi) return static_cast<std::int32_t>(hi);
  return static_cast<std::int32_t>(number);
}

// A missing string, or one of another type, reads as empty.
std::string text(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

BugListCondition condition(const Json& object) {
  return BugListCondition{text(object, "op"), text(object, "value"), text(object, "value2")};
}

// A condition object; an empty one restricts nothing.
BugListField readCondition(const Json& value, BugListCondition& out) {
  // out is written only when the result is Present; for an empty object or a wrong type it keeps
  // what it held.
  if (!value.is_object()) return BugListField::WrongType;
  if (value.empty()) return BugListField::Absent;
  out = condition(value);
  return BugListField::Present;
}

BugListField readIdList(const Json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return BugListField::WrongType;
  if (value.empty()) return BugListField::Absent;
  // Elements that are not strings are dropped silently, and the field still counts as Present:
  // [16, "10DE"] keeps only "10DE".
  for (const Json& element : value)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return BugListField::Present;
}

// An os object that lacks "version", or whose "version" is an empty object, only sets
// osVersionEmpty and leaves entry.os as it was; a "version" that is not an object gives WrongType
// through readCondition.
void readOs(const Json& value, GpuBugListEntry& entry) {
  if (!value.is_object()) {
    entry.os = BugListField::WrongType;
    return;
  }
  if (value.empty()) {
    entry.osObjectEmpty = true;
    return;
  }
  const auto version = value.find("version");
  if (version == value.end() || (version->is_object() && version->empty())) {
    entry.osVersionEmpty = true;
    return;
  }
  entry.os = readCondition(*version, entry.osVersion);
}

GpuBugListEntry readEntry(const Json& object) {
  GpuBugListEntry entry;
  // A non-object or empty element is only marked empty, so it still keeps its place in the list.
  if (!object.is_object() || object.empty()) {
    entry.empty = true;
    return entry;
  }
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    if (key == "id") {
      // An id that is not a number clears hasId and leaves entry.id untouched.
      entry.hasId = value.is_number();
      if (entry.hasId) entry.id = clampedId(value);
    } else if (key == "enable") {
      // Only the number 0 switches an entry off; any other value leaves it on.
      entry.disabled = value.is_number() && value.get<double>() == 0;
    } else if (key == "description") {
      if (value.is_string()) entry.description = value.get<std::string>();
    } else if (key == "os") {
      readOs(value, entry);
    } else if (key == "app_version") {
      entry.appVersion = readCondition(value, entry.appVersionCondition);
    } else if (key == "vendor_id") {
      entry.vendorIds = readIdList(value, entry.vendorIdList);
    } else if (key == "device_id") {
      entry.deviceIds = readIdList(value, entry.deviceIdList);
    } else if (key == "driver_version") {
      // An empty array leaves driverVersions at its default, and elements that are not objects are
      // skipped.
      if (!value.is_array()) {
        entry.driverVersions = BugListField::WrongType;
      } else if (!value.empty()) {
        entry.driverVersions = BugListField::Present;
        for (const Json& element : value)
          if (element.is_object()) entry.driverVersionList.push_back(condition(element));
      }
    } else if (key == "features") {
      // Any array sets hasFeatures, even an empty one or one with no strings in it.
      entry.hasFeatures = value.is_array();
      if (entry.hasFeatures)
        for (const Json& element : value)
          if (element.is_string()) entry.features.push_back(element.get<std::string>());
    }
  }
  return entry;
}

}  // namespace

GpuBugListParseResult parseGpuBugList(std::string_view listText) {
  GpuBugListParseResult result;
  // The depth is checked on the raw text, so over-deep input is refused before any tree is built.
  if (platform::jsonNestingBeyond(listText)) {
    result.error = BugListParseError::TooDeep;
    return result;
  }
  Json root;
  try {
    root = Json::parse(listText.begin(), listText.end());
  } catch (const Json::exception& e) {
    result.error = BugListParseError::NotJson;
    result.syntaxError = e.id;
    return result;
  }
  // An empty top object is refused the same way as a non-object.
  if (!root.is_object() || root.empty()) {
    result.error = BugListParseError::NotAnObject;
    return result;
  }
  const auto entries = root.find("entries");
  if (entries == root.end() || !entries->is_array()) {
    result.error = BugListParseError::NoEntries;
    return result;
  }
  // There is one entry for every array element, including unusable ones, so the positions match
  // the file.
  result.entries.reserve(entries->size());
  for (const Json& entry : *entries) result.entries.push_back(readEntry(entry));
  return result;
}
