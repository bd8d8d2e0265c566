#include "platform/Devices.h"

#include "platform/Platform.h"
#include "platform/profile/DeviceStates.h"
#include "platform/profile/MachineProfile.h"
#include "platform/profile/MachineState.h"

namespace platform::profile {

namespace {

DeviceProperty textProperty(const std::optional<std::string>& value) {
  DeviceProperty p;
  if (!value) return p;
  p.cr = devices::kCrSuccess;
  p.type = devices::kPropTypeString;
  p.text = *value;
  return p;
}

// EnumDisplayDevices names the adapter by its instance ID without the last part.
std::string adapterDeviceId(const std::string& instanceId) {
  const std::size_t slash = instanceId.rfind('\\');
  return slash == std::string::npos ? instanceId : instanceId.substr(0, slash);
}

// A display device as runs left it: switched off or on, a driver installed since.
struct CurrentDisplay {
  const DevicesProfile::Display* profile;
  std::uint32_t problemCode;
  std::optional<std::uint64_t> driverDate;
  std::optional<std::string> driverVersion;
};

class ProfileDevices final : public IDevices {
 public:
  explicit ProfileDevices(const MachineProfile& machine) : d_(machine.devices), stateFile_(machine.stateFile) {}

  DisplayDeviceList displayDevices() override {
    DisplayDeviceList list;
    if (d_.displayClassFails) {
      list.opened = false;
      return list;
    }
    std::uint32_t index = 0;
    for (const CurrentDisplay& c : currentDisplays()) {
      const DevicesProfile::Display& p = *c.profile;
      DisplayDevice device;
      device.index = index++;
      device.instanceIdRead = !p.instanceIdFails;
      if (device.instanceIdRead) device.instanceId = p.instanceId;
      device.problemCode = c.problemCode;
      if (c.driverDate) {
        device.driverDate.cr = devices::kCrSuccess;
        device.driverDate.type = devices::kPropTypeFileTime;
        device.driverDate.fileTime = *c.driverDate;
      }
      device.driverVersion = textProperty(c.driverVersion);
      device.driverDesc = textProperty(p.driverDesc);
      device.driverProvider = textProperty(p.driverProvider);
      list.devices.push_back(std::move(device));
    }
    return list;
  }

  // One output per display device that is not disabled; the primary one carries the primary flag.
  bool enumDisplayDevice(std::uint32_t index, DisplayOutput& output) override {
    std::uint32_t at = 0;
    for (const CurrentDisplay& c : currentDisplays()) {
      if (c.problemCode != 0) continue;
      if (at++ != index) continue;
      const DevicesProfile::Display& p = *c.profile;
      output.deviceName = "\\\\.\\DISPLAY" + std::to_string(index + 1);
      output.deviceString = p.driverDesc.value_or("");
      output.stateFlags = p.primary ? devices::kDisplayAttachedToDesktop | devices::kDisplayPrimaryDevice : 0;
      output.deviceId = adapterDeviceId(p.instanceId);
      return true;
    }
    return false;
  }

  GpuMemoryCounters gpuMemoryCounters() override { return d_.gpuMemoryCounters; }

  RegistryAnswer cpuRegistryName(std::string& name) override {
    if (!d_.cpuRegistryName) return {RegistryStep::Open, devices::kErrorFileNotFound};
    name = *d_.cpuRegistryName;
    return {};
  }
  RegistryAnswer cpuRegistryMhz(std::uint32_t& mhz) override {
    if (!d_.cpuRegistryMhz) return {RegistryStep::Open, devices::kErrorFileNotFound};
    mhz = *d_.cpuRegistryMhz;
    return {};
  }
  bool cpuidBrandString(std::string& brand) override {
    if (!d_.cpuidBrand) return false;
    brand = *d_.cpuidBrand;
    return true;
  }
  std::uint32_t processorCount() override { return d_.processors; }
  MemoryStatus memoryStatus() override { return d_.memory; }
  std::vector<AudioSetupDevice> audioSetupDevices() override { return d_.audioSetupDevices; }
  AudioRenderEndpoints activeRenderEndpoints() override { return d_.audioRender; }
  ScreenInfo primaryScreen() override { return d_.screen; }

 private:
  // The profile overlaid with the state file; an unusable state file leaves the profile as it is.
  std::vector<CurrentDisplay> currentDisplays() const {
    nlohmann::json section;
    std::string error;
    if (!MachineState(stateFile_).read(kDeviceStateSection, section, error)) {
      debugOutput(("machine profile: device states not read: " + error).c_str());
      section = nlohmann::json::object();
    }
    std::vector<CurrentDisplay> out;
    for (const DevicesProfile::Display& p : d_.displays) {
      CurrentDisplay c{&p, p.problemCode, p.driverDate, p.driverVersion};
      if (!p.instanceIdFails) {
        const DeviceStateRecord state = deviceState(section, p.instanceId);
        if (state.enabled) {
          if (!*state.enabled) {
            c.problemCode = devices::kProblemDisabled;
          } else if (c.problemCode == devices::kProblemDisabled) {
            c.problemCode = 0;
          }
        }
        if (state.driverVersion) c.driverVersion = state.driverVersion;
        if (state.driverDate) c.driverDate = state.driverDate;
      }
      out.push_back(c);
    }
    return out;
  }

  const DevicesProfile& d_;
  std::string stateFile_;
};

}  // namespace

std::unique_ptr<IDevices> makeProfileDevices(const MachineProfile& machine) { return std::make_unique<ProfileDevices>(machine); }

}  // namespace platform::profile
