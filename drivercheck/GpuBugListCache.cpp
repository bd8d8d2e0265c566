/*
 * Collects, for the life of the process, one ordered list of features per card key and writes it
 * out as the JSON cache file. The singleton is shared by every run: setSimulate is called first,
 * AddFeature records values, and WriteCacheToFile serialises them through toJson. Every member
 * that touches the simulate flag or the card list takes the one mutex_, so several threads may
 * record and write at the same time.
 */
#include "drivercheck/GpuBugListCache.h"

#include <QDir>
#include <algorithm>

#include "platform/LumoConfig.h"
#include "system_wrappers/TraceLog.h"
#include "system_wrappers/WholeFile.h"

GpuBugListCache& GpuBugListCache::instance() {
  static GpuBugListCache* const cache = new GpuBugListCache();
  return *cache;
}

void GpuBugListCache::setSimulate(bool simulate) {
  std::lock_guard<std::mutex> lock(mutex_);
  simulate_ = simulate;
}

void GpuBugListCache::AddFeature(const std::string& cardKey, const std::string& feature, int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  LUMO_INFO("is_simulate:%d %s %s %d ", simulate_ ? 1 : 0, cardKey.c_str(), feature.c_str(), value);
  if (simulate_) return;
  auto card = std::find_if(cards_.begin(), cards_.end(), [&](const auto& c) { return c.first == cardKey; });
  if (card == cards_.end()) card = cards_.insert(cards_.end(), {cardKey, {}});
  Features& features = card->second;
  const bool known = std::any_of(features.begin(), features.end(), [&](const auto& f) { return f.first == feature; });
  if (!known) features.emplace_back(feature, value);
}

nlohmann::ordered_json GpuBugListCache::toJson() const {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto& [cardKey, features] : cards_) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [feature, value] : features) list.push_back({{"feature", feature}, {"feature_value", value}});
    document[cardKey] = std::move(list);
  }
  return document;
}

QString GpuBugListCache::filePath() {
  const QString folder = LumoConfig::path::getConfigPath();
  return folder.isEmpty() ? QString() : QDir(folder).absoluteFilePath(QString::fromLatin1(kFileName));
}

bool GpuBugListCache::WriteCacheToFile() {
  {
    // The lock is released before toJson(), which takes the same non-recursive std::mutex again;
    // holding it across that call would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    LUMO_INFO("is_simulate");
    if (simulate_) return false;
  }
  // The dump indents by two spaces and keeps non-ASCII text as it is. Invalid UTF-8 in a card key
  // or feature name is replaced with U+FFFD instead of making nlohmann throw.
  const std::string text = toJson().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  const QString path = filePath();
  if (path.isEmpty()) {
    LUMO_ERROR("config path is empty");
    return false;
  }
  const QString error = writeWholeFile(path, QByteArray::fromStdString(text));
  if (!error.isEmpty()) {
    LUMO_ERROR("write %s fail: %s", qUtf8Printable(path), qUtf8Printable(error));
    return false;
  }
  LUMO_INFO("wrote %s", qUtf8Printable(path));
  return true;
}
