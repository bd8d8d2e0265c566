#include "drivercheck/DownloadTimeout.h"

#include <algorithm>

int downloadTimeoutMs(std::int64_t seconds) {
  if (seconds <= 0) seconds = kDefaultDownloadTimeoutSeconds;
  return static_cast<int>(std::clamp(seconds, kMinDownloadTimeoutSeconds, kMaxDownloadTimeoutSeconds) * 1000);
}

int loaderTimeoutMs(int timeoutMs) {
  return timeoutMs > 0 ? timeoutMs : static_cast<int>(kDefaultDownloadTimeoutSeconds * 1000);
}
