/*
 * Maps a raw driver-install state number to the name that telemetry reports.
 */
#include "telemetry/DriverInstallState.h"

#include <array>

const char* driverInstallStateName(std::int32_t state) {
  // The names are in enum order, so the index equals the value; for example, 7 gives
  // "DownloadSuccess".
  static constexpr std::array<const char*, 16> kNames{
      "Unknown",          "ShowTip",           "ShowTipCancel", "Download",
      "DownloadErrorSmallRetry", "DownloadError", "DownloadRetry", "DownloadSuccess",
      "UnZipPackage",     "UnZipPackageError", "UnZipRetry",    "UnZipPackageErrorSmallRetry",
      "Install",          "StartProcessFail",  "InstallError",  "InstallSuccess",
  };
  // A negative or too large value, such as -1 or 16, falls back to "Unknown".
  if (state < 0 || state >= static_cast<std::int32_t>(kNames.size())) return kNames[0];
  return kNames[static_cast<std::size_t>(state)];
}
