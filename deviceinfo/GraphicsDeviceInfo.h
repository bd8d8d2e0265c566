#pragma once

#include <string>

#include "deviceinfo/CardVendorType.h"

// A card with its current driver, as the lookups hand it out.
struct GraphicsDeviceInfo {
  std::string instanceId;
  std::string vendorId;
  std::string deviceId;
  std::string driverDesc;
  std::string driverVersion;
  std::string driverDateText;
  CardVendorType vendorType = CardVendorType::Unknown;
};
