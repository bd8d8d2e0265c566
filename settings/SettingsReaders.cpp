#include "settings/SettingsReaders.h"

#include <QCoreApplication>
#include <QStringList>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/JsonDepth.h"
#include "settings/SettingsService.h"

namespace {

constexpr char kExperimentKeyList[] = "container_experiment_keylist.keylist";

using Json = nlohmann::json;

// Filled by the first successful load, then never changed: readers take the
// published pointer without a lock. A failed load is not retried until the
// settings documents change, since it would read the same answers again.
std::mutex g_loadMutex;
std::atomic<const Json*> g_override{nullptr};
std::atomic<std::uint64_t> g_failedAtGeneration{0};
// Every object ever published stays alive: a reader may still hold one after
// a test has reset the override.
std::vector<std::unique_ptr<const Json>>& publishedOverrides() {
  static auto* kept = new std::vector<std::unique_ptr<const Json>>();
  return *kept;
}

// An override's text value is parsed here for the first time: it gets the same
// nesting limit as everything else read from outside.
Json parseText(const std::string& text) { return platform::parseOutsideJson(text); }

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

const Json* loadedOverride() {
  if (const Json* loaded = g_override.load(std::memory_order_acquire)) return loaded;
  // Taken before the load, so a change that lands during it is tried next time.
  const std::uint64_t generation = settings::settingsGeneration();
  if (g_failedAtGeneration.load(std::memory_order_acquire) == generation) return nullptr;
  std::lock_guard<std::mutex> lock(g_loadMutex);
  if (const Json* loaded = g_override.load(std::memory_order_acquire)) return loaded;
  Json candidate = loadOverrideFromService();
  if (candidate.empty()) {
    g_failedAtGeneration.store(generation, std::memory_order_release);
    return nullptr;
  }
  publishedOverrides().push_back(std::make_unique<const Json>(std::move(candidate)));
  const Json* published = publishedOverrides().back().get();
  g_override.store(published, std::memory_order_release);
  return published;
}

// The override's value for the key, loading the object first while it is
// still empty.
const Json* overrideValue(const std::string& key) {
  const Json* loaded = loadedOverride();
  if (!loaded) return nullptr;
  const auto it = loaded->find(key);
  return it == loaded->end() ? nullptr : &*it;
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
  const Json* loaded = g_override.load(std::memory_order_acquire);
  return loaded ? *loaded : Json::object();
}

void resetExperimentOverrideForTests() {
  std::lock_guard<std::mutex> lock(g_loadMutex);
  g_override.store(nullptr, std::memory_order_release);
  g_failedAtGeneration.store(0, std::memory_order_release);
}

void releaseExperimentOverridesForTests() {
  std::lock_guard<std::mutex> lock(g_loadMutex);
  g_override.store(nullptr, std::memory_order_release);
  g_failedAtGeneration.store(0, std::memory_order_release);
  publishedOverrides().clear();
}

}  // namespace settings_readers
