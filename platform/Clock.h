#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

class IClock {
 public:
  virtual ~IClock() = default;
  virtual LocalTime localNow() = 0;
  // Seconds since 1970-01-01 UTC; comparable with file modification times.
  virtual std::int64_t epochSeconds() = 0;
  // Monotonic milliseconds, for intervals only.
  virtual std::uint64_t tickMs() = 0;
};

}  // namespace platform
