#include "platform/profile/ProfileClock.h"

namespace platform::profile {

using namespace std::chrono;

ProfileClock::ProfileClock(const LocalTime& start, int utcOffsetMinutes)
    : utcOffset_(utcOffsetMinutes), startedAt_(steady_clock::now()) {
  const sys_days date =
      year{start.year} / month{static_cast<unsigned>(start.month)} / day{static_cast<unsigned>(start.day)};
  startLocal_ = date + hours{start.hour} + minutes{start.minute} + seconds{start.second} + milliseconds{start.millisecond};
}

milliseconds ProfileClock::elapsed() const { return duration_cast<milliseconds>(steady_clock::now() - startedAt_); }

LocalTime ProfileClock::localNow() {
  const auto now = startLocal_ + elapsed();
  const sys_days date = floor<days>(now);
  const year_month_day ymd{date};
  const hh_mm_ss<milliseconds> tod{now - date};
  return LocalTime{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(tod.hours().count()),
                   static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()),
                   static_cast<int>(tod.subseconds().count())};
}

std::int64_t ProfileClock::epochSeconds() {
  return duration_cast<seconds>((startLocal_ - utcOffset_ + elapsed()).time_since_epoch()).count();
}

std::int64_t ProfileClock::fileClockSeconds() {
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::uint64_t ProfileClock::tickMs() {
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace platform::profile
