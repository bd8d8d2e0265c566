#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::profile {

// The "devices" section of the machine state file: instance ID → what runs changed on that
// device, {"enabled": false, "driver_version": "31.0.15.5222", "driver_date": "2024-03-01"}.
inline constexpr char kDeviceStateSection[] = "devices";

struct DeviceStateRecord {
  std::optional<bool> enabled;
  std::optional<std::string> driverVersion;
  std::optional<std::uint64_t> driverDate;  // FILETIME ticks
};

// The entry of `section` for this device; instance IDs compare ignoring case, as Windows does.
// Members of the wrong type count as absent.
DeviceStateRecord deviceState(const nlohmann::json& section, const std::string& instanceId);

// The key of this device's entry in `section`: the one already there, or the ID itself.
std::string deviceStateKey(const nlohmann::json& section, const std::string& instanceId);

bool sameInstanceId(const std::string& a, const std::string& b);

}  // namespace platform::profile
