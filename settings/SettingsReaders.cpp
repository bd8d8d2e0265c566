#include "settings/SettingsReaders.h"

#include <QCoreApplication>
#include <QStringList>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "settings/SettingsService.h"

namespace {

constexpr char kExperimentKeyList[] = "container_experiment_keylist.keylist";

using Json = nlohmann::json;

// Filled by the first successful load, then kept for the life of the process.
std::mutex g_overrideMutex;
Json g_override = Json::object();

Json parseText(const std::string& text) { return Json::parse(text, nullptr, false); }

Json loadOverrideFromService() {
  const Json keys = parseText(settings::getSettingsItemValueJson(kExperimentKeyList, false, false, true));
  if (!keys.is_array()) return Json::object();
  for (const Json& entry : keys) {
    if (!entry.is_string()) continue;
    Json candidate = parseText(settings::getSettingsItemValueJson(entry.get<std::string>(), false, false, true));
    if (candidate.is_object()) return candidate;
  }
  return Json::object();
}

// The override's value for the key, loading the object first while it is
// still empty.
std::optional<Json> overrideValue(const std::string& key) {
  {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    if (!g_override.empty()) {
      const auto it = g_override.find(key);
      return it == g_override.end() ? std::nullopt : std::optional<Json>(*it);
    }
  }
  // The service is asked without the lock; a concurrent first load keeps
  // whichever object landed first.
  Json loaded = loadOverrideFromService();
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  if (g_override.empty()) g_override = std::move(loaded);
  const auto it = g_override.find(key);
  return it == g_override.end() ? std::nullopt : std::optional<Json>(*it);
}

bool isEmptyAnswer(const Json& value) {
  return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

// Numbers (truncated) and booleans; anything else, or a number outside the
// 32-bit range, is not an integer here.
std::optional<int> toInt(const Json& value) {
  constexpr auto lo = std::numeric_limits<int>::min();
  constexpr auto hi = std::numeric_limits<int>::max();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(hi)) return static_cast<int>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= lo && v <= hi) return static_cast<int>(v);
    return std::nullopt;
  }
  if (value.is_number_float()) {
    const double v = std::trunc(value.get<double>());
    if (std::isfinite(v) && v >= lo && v <= hi) return static_cast<int>(v);
    return std::nullopt;
  }
  return std::nullopt;
}

Json jsonItem(const std::string& key, bool flag1, bool flag2, bool flag3) {
  std::string text = settings::getSettingsItemValueJson(key, flag1, flag2, flag3);
  if (const auto replaced = overrideValue(key)) text = replaced->is_string() ? replaced->get<std::string>() : "";
  return parseText(text);
}

}  // namespace

int getSettingsIntValue(const std::string& key, int defaultValue, bool flag1, bool flag2, bool flag3) {
  int result = defaultValue;
  const Json value = settings::getSettingsModel(key, flag1, flag2, flag3);
  if (!isEmptyAnswer(value)) result = toInt(value).value_or(defaultValue);
  if (const auto replaced = overrideValue(key)) {
    result = replaced->is_number_integer() ? toInt(*replaced).value_or(0) : 0;
  }
  return result;
}

bool getSettingsBoolValue(const std::string& key, bool defaultValue, bool flag1, bool flag2, bool flag3) {
  bool result = defaultValue;
  const Json value = settings::getSettingsModel(key, flag1, flag2, flag3);
  if (value.is_boolean()) result = value.get<bool>();
  if (const auto replaced = overrideValue(key)) result = replaced->is_boolean() && replaced->get<bool>();
  return result;
}

std::string getSettingsStringValue(const std::string& key, const std::string& defaultValue, bool flag1, bool flag2,
                                   bool flag3) {
  std::string result = defaultValue;
  const Json value = settings::getSettingsModel(key, flag1, flag2, flag3);
  if (value.is_string()) result = value.get<std::string>();
  if (const auto replaced = overrideValue(key)) {
    result = replaced->is_string() ? replaced->get<std::string>() : std::string();
  }
  return result;
}

nlohmann::json getSettingsJsonObject(const std::string& key, bool flag1, bool flag2, bool flag3) {
  Json parsed = jsonItem(key, flag1, flag2, flag3);
  return parsed.is_object() ? parsed : Json::object();
}

nlohmann::json getSettingsJsonArray(const std::string& key, bool flag1, bool flag2, bool flag3) {
  Json parsed = jsonItem(key, flag1, flag2, flag3);
  return parsed.is_array() ? parsed : Json::array();
}

bool isStartedWithoutArguments() {
  // Not kept before the application exists: its arguments are unknown then.
  if (!QCoreApplication::instance()) return false;
  static const bool withoutArguments = QCoreApplication::arguments().size() <= 1;
  return withoutArguments;
}

namespace settings_readers {

nlohmann::json experimentOverride() {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  return g_override;
}

void resetExperimentOverrideForTests() {
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_override = Json::object();
}

}  // namespace settings_readers
