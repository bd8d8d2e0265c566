/*
 * Builds display-card records for detector tests. card fills one GraphicsCardRecord with the given
 * ids, a PCI instance id made from them and a single installed driver. cardOf picks a fixed
 * example card for each named vendor type, and a fallback card for any other type.
 */
#pragma once

#include <string>

#include "deviceinfo/GraphicsCardRecord.h"

// Display cards for detector tests: one installed driver each, current.
inline GraphicsCardRecord card(CardVendorType type, const char* vendorId, const char* deviceId, const char* driver = "",
                               const char* version = "", const char* date = "") {
  GraphicsCardRecord record;
  record.vendorId = vendorId;
  record.deviceId = deviceId;
  // For vendorId "10DE" and deviceId "2504" this gives PCI\VEN_10DE&DEV_2504; the doubled
  // backslash in the literal is one backslash in the string.
  record.instanceId = std::string("PCI\\VEN_") + vendorId + "&DEV_" + deviceId;
  record.vendorType = type;
  GraphicsDriverRecord installed;
  installed.driverDesc = driver;
  installed.driverVersion = version;
  installed.driverDateText = date;
  record.drivers.push_back(installed);
  record.curDriverIndex = 1;
  return record;
}

inline GraphicsCardRecord cardOf(CardVendorType type) {
  switch (type) {
    case CardVendorType::NVIDIA:
      return card(type, "10DE", "2504", "NVIDIA GeForce RTX 3060", "31.0.15.3623", "2023/6/8");
    case CardVendorType::AMD:
      return card(type, "1002", "73BF", "AMD Radeon RX 6800", "31.0.21001.45002", "2023/4/3");
    case CardVendorType::Intel:
      return card(type, "8086", "4680", "Intel(R) UHD Graphics 770", "31.0.101.4255", "2023/3/16");
    default:
      return card(type, "1414", "008C", "Microsoft Basic Render Driver", "10.0.19041.546", "2006/6/21");
  }
}

