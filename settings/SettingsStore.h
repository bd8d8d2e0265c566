#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "settings/SettingsService.h"

namespace settings {

// The process-wide store behind the settings:: free functions. Reads take a
// snapshot pointer under a short lock and never block on the network; starts
// and updates run one at a time, in call order, on the store's worker thread,
// which also calls the update callback (exactly once per start or update).
class SettingsStore {
 public:
  static SettingsStore& instance();

  void init(const SettingsContext& context);
  void setLog(std::shared_ptr<ISettingsLog> log);
  void setCallback(std::shared_ptr<ISettingsUpdateCallback> callback);
  void setTracking(std::shared_ptr<ISettingsTracking> tracking);
  void start(const SettingsConfig& config, const SettingsUrlConfig& urls,
             std::shared_ptr<ISettingsRetrieveCommonParams> commonParams, std::shared_ptr<ISettingsNetwork> network);
  void updateSpecific(const std::vector<std::string>& keys, bool force);

  // The document the three lookup flags choose; never null.
  std::shared_ptr<const nlohmann::json> view(bool freshOnly, bool startup, bool withSpecific) const;
  // The same from this thread's copy of the views, refreshed only when the
  // generation moved: no lock and no shared count on the read path. Valid
  // until this thread's next call.
  const nlohmann::json& threadView(bool freshOnly, bool startup, bool withSpecific) const;
  // Moves whenever a document or a specific value changes.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  bool waitForIdle(int timeoutMs);
  void resetForTests();

 private:
  enum class Level { Debug, Error, Info, Warning };
  // Position in views_ of the document the three lookup flags choose.
  static std::size_t viewIndex(bool freshOnly, bool startup, bool withSpecific);
  struct Session {
    SettingsConfig config;
    SettingsUrlConfig urls;
    std::shared_ptr<ISettingsRetrieveCommonParams> commonParams;
    std::shared_ptr<ISettingsNetwork> network;
  };
  struct Outcome {
    bool success = false;
    int statusCode = 0;
    int errorCode = 0;
    nlohmann::json document;
  };

  SettingsStore() = default;

  void log(Level level, const std::string& message);
  void track(const std::string& name, const nlohmann::json& params);
  void report(bool success);
  // Runs the job on the worker and reports its result once, whatever happens in it.
  void enqueue(const char* what, std::function<bool()> job);
  void workerLoop();

  bool runFullFetch(const std::shared_ptr<const Session>& session);
  bool runSpecificFetch(const std::shared_ptr<const Session>& session, const std::vector<std::string>& keys,
                        bool force);
  Outcome request(const Session& session, const nlohmann::json* keys, bool force);
  bool deviceDescriptionEnabled() const;
  void writeCache(const std::string& directory, const nlohmann::json& document);
  void rebuildViewsLocked();

  // Documents and the views built from them.
  mutable std::mutex stateMutex_;
  std::string cacheDirectory_;
  std::shared_ptr<const nlohmann::json> startup_;  // as loaded from the cache file
  std::shared_ptr<const nlohmann::json> fresh_;    // this run's last full fetch; null before one succeeded
  std::vector<std::pair<std::string, nlohmann::json>> specific_;  // in arrival order
  std::set<std::string> specificKeys_;
  std::array<std::shared_ptr<const nlohmann::json>, 8> views_{};
  bool initialised_ = false;
  bool fullFetchSettled_ = false;  // this run's first full fetch has reported, either way
  alignas(64) std::atomic<std::uint64_t> generation_{1};  // apart from the written members above
  std::shared_ptr<const Session> session_;
  std::shared_ptr<ISettingsUpdateCallback> callback_;

  // Adapters; lines and events that come before their adapter are kept for it.
  std::mutex logMutex_;
  std::shared_ptr<ISettingsLog> log_;
  std::deque<std::pair<Level, std::string>> pendingLog_;
  std::mutex trackingMutex_;
  std::shared_ptr<ISettingsTracking> tracking_;
  std::deque<std::pair<std::string, std::string>> pendingEvents_;

  // Work queue.
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  std::unique_ptr<std::thread> worker_;
};

}  // namespace settings
