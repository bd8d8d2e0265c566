#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct MachineProfile;

namespace installer {
// Windows error codes a state change answers.
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorNoSuchDevinst = 0xE000020Bu;
}  // namespace installer

// DICS_ENABLE and DICS_DISABLE.
enum class DeviceState : std::uint32_t { Enable = 1, Disable = 2 };

// One present device of the display class, as the device installer enumerates it.
struct InstallerDevice {
  std::uint32_t index = 0;     // enumeration index, 0-based
  bool instanceIdRead = true;  // false: CM_Get_Device_IDW failed
  std::string instanceId;
};

struct InstallerDeviceSet {
  bool opened = true;  // false: SetupDiGetClassDevsW failed
  std::vector<InstallerDevice> devices;
};

// The step of a property change that failed.
enum class StateChangeStep { None, SetClassInstallParams, CallClassInstaller };

struct StateChangeResult {
  std::uint32_t error = 0;  // 0, or the Windows error of the failed step
  StateChangeStep failedAt = StateChangeStep::None;
};

// The Windows device installer's view of display devices: enumerate them and switch one off
// or on (DIF_PROPERTYCHANGE, global scope).
class IDeviceInstaller {
 public:
  virtual ~IDeviceInstaller() = default;
  // Present devices of the display class {4D36E968-E325-11CE-BFC1-08002BE10318}, disabled
  // ones included.
  virtual InstallerDeviceSet presentDisplayDevices() = 0;
  virtual StateChangeResult changeState(const std::string& instanceId, DeviceState state) = 0;
};

namespace host {
// Lists this computer's display devices and refuses every state change: switching them off
// here is destructive and needs privileges, so nothing is touched.
std::unique_ptr<IDeviceInstaller> makeHostDeviceInstaller();
}  // namespace host
namespace profile {
// Device states are kept in the machine's state file.
std::unique_ptr<IDeviceInstaller> makeProfileDeviceInstaller(const MachineProfile& machine);
}  // namespace profile

}  // namespace platform
