#pragma once

#include <string>
#include <vector>

#include "platform/Devices.h"

namespace platform::host {

// A PCI display device (class 0x03) as sysfs and the udev hardware database describe it.
struct PciDisplayDevice {
  DisplayDevice device;  // instance ID in the Windows form, problem code and driver properties
  bool bootVga = false;
};

// Every PCI display device in udev's enumeration order; an empty list when
// udev is unavailable.
std::vector<PciDisplayDevice> enumeratePciDisplayDevices();

// "PCI\VEN_10DE&DEV_2504&SUBSYS_397D1462&REV_A1\0000:01:00.0" from the sysfs ID files.
std::string windowsInstanceId(unsigned vendor, unsigned device, unsigned subVendor, unsigned subDevice, unsigned revision,
                              const std::string& slot);

}  // namespace platform::host
