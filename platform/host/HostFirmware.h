#pragma once

#include <memory>
#include <string>

#include "platform/Firmware.h"

namespace platform::host {

// Where the host firmware service reads; tests point it at a made-up tree.
struct FirmwareSources {
  std::string powerSupplyDir = "/sys/class/power_supply";
  std::string dmiIdDir = "/sys/class/dmi/id";
  std::string dmiTablesDir = "/sys/firmware/dmi/tables";
};

std::unique_ptr<IFirmware> makeHostFirmware(const FirmwareSources& sources);

}  // namespace platform::host
