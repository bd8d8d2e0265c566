#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "settings/SettingsService.h"

namespace lumo::testkit {

// What the settings service logs and reports, recorded for tests.
// Upper bound for waiting on a report; never a performance claim.
inline constexpr int kSettingsWaitMs = 20000;

class RecordingLog final : public settings::ISettingsLog {
 public:
  void debug(const std::string& tag, const std::string& message) override { add("debug", tag, message); }
  void error(const std::string& tag, const std::string& message) override { add("error", tag, message); }
  void info(const std::string& tag, const std::string& message) override { add("info", tag, message); }
  void warning(const std::string& tag, const std::string& message) override { add("warning", tag, message); }

  bool contains(const std::string& part) const { return contains("", part); }
  // An empty level matches every level.
  bool contains(const std::string& level, const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_)
      if ((level.empty() || line.rfind(level + "|", 0) == 0) && line.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  void add(const char* level, const std::string& tag, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::string(level) + "|" + tag + "|" + message);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class RecordingCallback final : public settings::ISettingsUpdateCallback {
 public:
  void onSettingsUpdated(bool success) override {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(success);
    changed_.notify_all();
  }
  // Waits for the n-th report, then for the service to be idle, and answers every report seen.
  std::vector<bool> waitFor(std::size_t n) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(kSettingsWaitMs), [&] { return results_.size() >= n; });
    }
    settings::waitForSettingsIdle(kSettingsWaitMs);
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> results_;
};

}  // namespace lumo::testkit
