#pragma once

#include <QString>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

// The bug-list outcome the host application reads at start-up:
// "gpu_feature_cache.json" in the configuration folder,
// { card key: [ { "feature": name, "feature_value": 0 or 1 }, ... ] }.
// Values accumulate over the runs of one process; the first value recorded
// for a card and feature stays. Simulated runs record and write nothing.
class GpuBugListCache {
 public:
  static constexpr char kFileName[] = "gpu_feature_cache.json";

  // Created on first use, never destroyed.
  static GpuBugListCache& instance();
  GpuBugListCache() = default;
  GpuBugListCache(const GpuBugListCache&) = delete;
  GpuBugListCache& operator=(const GpuBugListCache&) = delete;

  // Set before each run.
  void setSimulate(bool simulate);
  void AddFeature(const std::string& cardKey, const std::string& feature, int value);
  // Replaces the cache file whole; false when it could not be written (or in a simulated run).
  bool WriteCacheToFile();

  nlohmann::ordered_json toJson() const;
  // LumoConfig's configuration folder + "/gpu_feature_cache.json".
  static QString filePath();

 private:
  using Features = std::vector<std::pair<std::string, int>>;

  mutable std::mutex mutex_;
  bool simulate_ = false;
  std::vector<std::pair<std::string, Features>> cards_;  // in order of first record
};
