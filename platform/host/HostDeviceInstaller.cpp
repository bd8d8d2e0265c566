#include <string>

#include "platform/DeviceInstaller.h"
#include "platform/Platform.h"
#include "platform/host/HostPciDevices.h"

namespace platform::host {

namespace {

class HostDeviceInstaller final : public IDeviceInstaller {
 public:
  InstallerDeviceSet presentDisplayDevices() override {
    InstallerDeviceSet set;
    for (const PciDisplayDevice& pci : enumeratePciDisplayDevices())
      set.devices.push_back({pci.device.index, pci.device.instanceIdRead, pci.device.instanceId});
    return set;
  }

  StateChangeResult changeState(const std::string& instanceId, DeviceState state) override {
    const std::string line = std::string("device installer: not switching ") +
                             (state == DeviceState::Disable ? "off " : "on ") + instanceId +
                             ": display devices are not switched on this computer";
    debugOutput(line.c_str());
    return {installer::kErrorAccessDenied, StateChangeStep::CallClassInstaller};
  }
};

}  // namespace

std::unique_ptr<IDeviceInstaller> makeHostDeviceInstaller() { return std::make_unique<HostDeviceInstaller>(); }

}  // namespace platform::host
