#pragma once

#include <QString>
#include <cstdint>

// Device registration: the device id and install id that telemetry and the
// settings requests carry, made once per user and kept in the configuration folder.
namespace settings {

inline constexpr char kDeviceRegisterFileName[] = "device_register.json";

// Telemetry carries both ids as unsigned integers; 0 is never an id.
struct DeviceIds {
  std::uint64_t deviceId = 0;
  std::uint64_t installId = 0;
};

// Reads {"device_id": ..., "install_id": ...} from "<directory>/device_register.json".
// A missing file, or an id that is missing or not a positive integer below
// 2^63 (so any JSON reader keeps it exact), gets a new random id, logged, and
// the file is rewritten atomically.
DeviceIds loadOrCreateDeviceIds(const QString& directory);

// Process-wide: loaded from LumoConfig::path::getConfigPath() on first use, then kept.
const DeviceIds& deviceRegistration();
inline std::uint64_t deviceId() { return deviceRegistration().deviceId; }
inline std::uint64_t installId() { return deviceRegistration().installId; }

}  // namespace settings
