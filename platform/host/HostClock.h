#pragma once

#include "platform/Clock.h"

namespace platform::host {

class HostClock final : public IClock {
 public:
  LocalTime localNow() override;
  std::int64_t epochSeconds() override;
  std::int64_t fileClockSeconds() override { return epochSeconds(); }
  std::uint64_t tickMs() override;
};

}  // namespace platform::host
