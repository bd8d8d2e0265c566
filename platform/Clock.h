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
  // Seconds since 1970-01-01 UTC on this machine's clock (the profile's,
  // when one is loaded).
  virtual std::int64_t epochSeconds() = 0;
  // Seconds since 1970-01-01 UTC on the clock that stamps file modification
  // times: the real one on every backend. File ages are taken against this.
  virtual std::int64_t fileClockSeconds() = 0;
  // Monotonic milliseconds, for intervals only.
  virtual std::uint64_t tickMs() = 0;
};

}  // namespace platform
