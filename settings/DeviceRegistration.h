#pragma once

#include <QString>
#include <string>

// Device registration: the device id and install id that telemetry and the
// settings requests carry, made once per user and kept in the configuration folder.
namespace settings {

inline constexpr char kDeviceRegisterFileName[] = "device_register.json";

struct DeviceIds {
  std::string deviceId;
  std::string installId;
};

// Reads {"device_id": ..., "install_id": ...} from "<directory>/device_register.json".
// A missing file, or an id that is missing or not a plain id (1 to 64 letters,
// digits and '-'), gets a new random UUID, logged, and the file is rewritten atomically.
DeviceIds loadOrCreateDeviceIds(const QString& directory);

// Process-wide: loaded from LumoConfig::path::getConfigPath() on first use, then kept.
const DeviceIds& deviceRegistration();
inline std::string deviceId() { return deviceRegistration().deviceId; }
inline std::string installId() { return deviceRegistration().installId; }

}  // namespace settings
