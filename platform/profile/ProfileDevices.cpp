#include "platform/Devices.h"

#include "platform/profile/MachineProfile.h"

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

class ProfileDevices final : public IDevices {
 public:
  explicit ProfileDevices(const MachineProfile& machine) : d_(machine.devices) {}

  DisplayDeviceList displayDevices() override {
    DisplayDeviceList list;
    if (d_.displayClassFails) {
      list.opened = false;
      return list;
    }
    std::uint32_t index = 0;
    for (const auto& p : d_.displays) {
      DisplayDevice device;
      device.index = index++;
      device.instanceIdRead = !p.instanceIdFails;
      if (device.instanceIdRead) device.instanceId = p.instanceId;
      device.problemCode = p.problemCode;
      if (p.driverDate) {
        device.driverDate.cr = devices::kCrSuccess;
        device.driverDate.type = devices::kPropTypeFileTime;
        device.driverDate.fileTime = *p.driverDate;
      }
      device.driverVersion = textProperty(p.driverVersion);
      device.driverDesc = textProperty(p.driverDesc);
      device.driverProvider = textProperty(p.driverProvider);
      list.devices.push_back(std::move(device));
    }
    return list;
  }

  // One output per display device that is not disabled; the primary one carries the primary flag.
  bool enumDisplayDevice(std::uint32_t index, DisplayOutput& output) override {
    std::uint32_t at = 0;
    for (const auto& p : d_.displays) {
      if (p.problemCode != 0) continue;
      if (at++ != index) continue;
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
  const DevicesProfile& d_;
};

}  // namespace

std::unique_ptr<IDevices> makeProfileDevices(const MachineProfile& machine) { return std::make_unique<ProfileDevices>(machine); }

}  // namespace platform::profile
