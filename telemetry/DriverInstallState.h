#pragma once

#include <cstdint>

// States of the driver download-and-install flow; their names are what
// telemetry reports as "state".
enum class DriverInstallState : std::int32_t {
  Unknown = 0,
  ShowTip = 1,
  ShowTipCancel = 2,
  Download = 3,
  DownloadErrorSmallRetry = 4,
  DownloadError = 5,
  DownloadRetry = 6,
  DownloadSuccess = 7,
  UnZipPackage = 8,
  UnZipPackageError = 9,
  UnZipRetry = 10,
  UnZipPackageErrorSmallRetry = 11,
  Install = 12,
  StartProcessFail = 13,
  InstallError = 14,
  InstallSuccess = 15,
};

// "Unknown" for a value outside the list.
const char* driverInstallStateName(std::int32_t state);
inline const char* driverInstallStateName(DriverInstallState state) {
  return driverInstallStateName(static_cast<std::int32_t>(state));
}
