#include "platform/host/HostClock.h"

#include <time.h>

namespace platform::host {

LocalTime HostClock::localNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The broken-down time changes once a second; converting on every call
  // would put the time-zone machinery on the logging path.
  thread_local time_t cachedSecond = -1;
  thread_local LocalTime cached;
  if (now.tv_sec != cachedSecond) {
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    cached = LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                       parts.tm_sec, 0};
    cachedSecond = now.tv_sec;
  }
  LocalTime result = cached;
  result.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return result;
}

std::int64_t HostClock::epochSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

std::uint64_t HostClock::tickMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec / 1000000);
}

}  // namespace platform::host
