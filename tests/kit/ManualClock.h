#pragma once

#include <atomic>
#include <mutex>

#include "platform/Clock.h"

namespace lumo::testkit {

// A clock that moves only when the test says so.
class ManualClock final : public platform::IClock {
 public:
  explicit ManualClock(platform::LocalTime start = {2024, 3, 4, 9, 5, 7, 0}, std::uint64_t tick = 1000000)
      : local_(start), tick_(tick) {}

  platform::LocalTime localNow() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return local_;
  }
  std::int64_t epochSeconds() override { return epoch_.load(); }
  std::int64_t fileClockSeconds() override { return epoch_.load(); }
  std::uint64_t tickMs() override { return tick_.load(); }

  void setLocal(const platform::LocalTime& t) {
    std::lock_guard<std::mutex> lock(mutex_);
    local_ = t;
  }
  void setTick(std::uint64_t tick) { tick_.store(tick); }
  void advanceTick(std::uint64_t ms) { tick_.fetch_add(ms); }
  void setEpochSeconds(std::int64_t s) { epoch_.store(s); }

 private:
  std::mutex mutex_;
  platform::LocalTime local_;
  std::atomic<std::uint64_t> tick_;
  std::atomic<std::int64_t> epoch_{1709543107};
};

}  // namespace lumo::testkit
