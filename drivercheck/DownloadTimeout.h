#pragma once

#include <cstdint>

// One download's time-out. The remote switch "check_download_driver_timeout_second"
// gives seconds; 0 or less means the default there and in the loaders alike.
// Bounds: 1 s, below which no package download could end; 24 h, which a
// gigabyte package on a 100 kbit/s line still fits in, and whose milliseconds
// an int holds with room to spare.
constexpr std::int64_t kDefaultDownloadTimeoutSeconds = 1200;
constexpr std::int64_t kMinDownloadTimeoutSeconds = 1;
constexpr std::int64_t kMaxDownloadTimeoutSeconds = 24 * 60 * 60;

// The switch's seconds as the loaders' milliseconds: the default for 0 or
// less, otherwise held within the bounds.
int downloadTimeoutMs(std::int64_t seconds);

// The milliseconds a loader works with when handed `timeoutMs`: the default
// for 0 or less, never "at once" or "never".
int loaderTimeoutMs(int timeoutMs);
