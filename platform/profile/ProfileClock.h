#pragma once

#include <chrono>

#include "platform/Clock.h"

namespace platform::profile {

// A clock that reads the profile's local time at construction and then runs
// in real time, so intervals stay real while dates are reproducible.
class ProfileClock final : public IClock {
 public:
  ProfileClock(const LocalTime& start, int utcOffsetMinutes);
  LocalTime localNow() override;
  std::int64_t epochSeconds() override;
  // Real time: file times on this computer are real whatever the profile says.
  std::int64_t fileClockSeconds() override;
  std::uint64_t tickMs() override;

 private:
  std::chrono::milliseconds elapsed() const;

  std::chrono::sys_time<std::chrono::milliseconds> startLocal_;  // local wall time, kept as if it were UTC
  std::chrono::minutes utcOffset_;
  std::chrono::steady_clock::time_point startedAt_;
};

}  // namespace platform::profile
