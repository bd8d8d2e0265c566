#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "drivercheck/GpuBugListEntry.h"
#include "drivercheck/GpuBugListMatcher.h"
#include "platform/SystemInfo.h"

class GpuBugListCache;
class GpuBugListHost;

// One evaluation of the bug list: reads the list file, matches every entry
// against every display card, applies or withdraws each feature's remedy
// and records the outcome per card. Parsing and matching are pure (see
// GpuBugListParser.h, GpuBugListMatcher.h); this class does the file, the logs
// and the actions.
class GpuBugListCheck {
 public:
  // What one card and feature were decided on, handed to the actions and the hit report.
  struct Record {
    std::int32_t entryId = 0;  // the entry that hit; 0 when none did
    std::string description;
    std::string vendorId;
    std::string deviceId;
    std::string feature;
  };
  using Action = std::function<void(GpuBugListHost& host, const Record& record)>;
  // A list is a few hundred kilobytes (ten thousand entries make about 5 MB); anything far
  // larger is a misconfigured address, not a list.
  static constexpr qint64 kMaxListBytes = 8 * 1024 * 1024;

  explicit GpuBugListCheck(GpuBugListCache& cache);

  void setConfigFilePath(const QString& path);
  // False when the list file is missing or unreadable; nothing is recorded then.
  bool doCheck(bool simulate, GpuBugListHost& host);

  // { "<vendor>_<device>": { feature: 1 applied, 0 withdrawn } }; the first
  // value for a card and feature stays. Empty before any run.
  nlohmann::json resultJson() const;
  bool hasRun() const;

  // The host version entries compare against; APP_VERSION "." BUILDNUMBER unless set.
  void setAppVersion(std::string version) { appVersion_ = std::move(version); }
  static std::string defaultAppVersion();
  // "major.minor.build", the build reduced to its low 16 bits.
  static std::string osVersionText(const platform::OsVersion& os);
  static std::string cardKey(const std::string& vendorId, const std::string& deviceId);

 private:
  bool readList(std::vector<GpuBugListEntry>& entries) const;
  std::vector<BugListSwitch> switchesFor(GpuBugListHost& host, const std::vector<BugListFeatureItem>& features,
                                         std::vector<std::string>& texts);
  void addFeatureResult(const std::string& vendorId, const std::string& deviceId, const std::string& feature,
                        int value);

  void onHitFeature_DisableHwVideoRender(GpuBugListHost& host, const Record& record);
  void onUnHitFeature_DisableHwVideoRender(GpuBugListHost& host, const Record& record);
  void onHitFeature_DisableHwQtRender(GpuBugListHost& host, const Record& record);
  void onUnHitFeature_DisableHwQtRender(GpuBugListHost& host, const Record& record);
  void onHitFeature_NvShimRenderMode(GpuBugListHost& host, const Record& record);
  void onUnHitFeature_NvShimRenderMode(GpuBugListHost& host, const Record& record);

  GpuBugListCache& cache_;
  QString configFilePath_;
  std::string appVersion_;
  bool switchesLoaded_ = false;
  nlohmann::json switches_;  // feature name -> switch text, read once
  std::unordered_map<std::string, Action> hitActions_;
  std::unordered_map<std::string, Action> unHitActions_;

  mutable std::mutex resultMutex_;
  bool hasRun_ = false;
  std::map<std::string, std::map<std::string, int>> results_;
};
