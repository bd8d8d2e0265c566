#include <string>

#include "platform/DeviceInstaller.h"
#include "platform/Platform.h"
#include "platform/profile/DeviceStates.h"
#include "platform/profile/MachineProfile.h"
#include "platform/profile/MachineState.h"

namespace platform::profile {

namespace {

class ProfileDeviceInstaller final : public IDeviceInstaller {
 public:
  explicit ProfileDeviceInstaller(const MachineProfile& machine) : machine_(machine) {}

  // A disabled device is still present: the set is the profile's list whatever the states.
  InstallerDeviceSet presentDisplayDevices() override {
    InstallerDeviceSet set;
    if (machine_.devices.displayClassFails) {
      set.opened = false;
      return set;
    }
    std::uint32_t index = 0;
    for (const DevicesProfile::Display& d : machine_.devices.displays) {
      InstallerDevice device;
      device.index = index++;
      device.instanceIdRead = !d.instanceIdFails;
      if (device.instanceIdRead) device.instanceId = d.instanceId;
      set.devices.push_back(std::move(device));
    }
    return set;
  }

  // A change that fails leaves the device as it was: one that will not come back on stays off.
  StateChangeResult changeState(const std::string& instanceId, DeviceState state) override {
    const DevicesProfile::Display* display = find(instanceId);
    if (!display) return {installer::kErrorNoSuchDevinst, StateChangeStep::SetClassInstallParams};
    const std::uint32_t error = state == DeviceState::Disable ? display->disableError : display->enableError;
    if (error != 0) return {error, display->failStep};
    std::string why;
    const bool saved = MachineState(machine_.stateFile).update(kDeviceStateSection, [&](nlohmann::json& section) {
      nlohmann::json& entry = section[deviceStateKey(section, display->instanceId)];
      if (!entry.is_object()) entry = nlohmann::json::object();
      entry["enabled"] = state == DeviceState::Enable;
    }, why);
    if (!saved) {
      debugOutput(("device installer: cannot record the state of " + instanceId + ": " + why).c_str());
      return {installer::kErrorGenFailure, StateChangeStep::CallClassInstaller};
    }
    return {};
  }

 private:
  const DevicesProfile::Display* find(const std::string& instanceId) const {
    for (const DevicesProfile::Display& d : machine_.devices.displays) {
      if (!d.instanceIdFails && sameInstanceId(d.instanceId, instanceId)) return &d;
    }
    return nullptr;
  }

  const MachineProfile& machine_;
};

}  // namespace

std::unique_ptr<IDeviceInstaller> makeProfileDeviceInstaller(const MachineProfile& machine) {
  return std::make_unique<ProfileDeviceInstaller>(machine);
}

}  // namespace platform::profile
