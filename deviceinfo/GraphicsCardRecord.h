#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deviceinfo/CardVendorType.h"

// A broken-down time as Windows' SYSTEMTIME holds it.
struct SystemTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t dayOfWeek = 0;  // 0 Sunday
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

// One driver of a card; the enumeration records only the installed one.
struct GraphicsDriverRecord {
  std::int32_t order = 1;
  std::int32_t installed = 1;
  std::string driverDesc;
  std::string driverVersion;   // "31.0.15.5123"
  std::string driverDateText;  // "2023/5/9"
  std::string providerName;
  SystemTime driverDate;
};

// One PCI display card, in enumeration order.
struct GraphicsCardRecord {
  std::uint32_t index = 0;  // enumeration index + 1, counting skipped devices too
  bool isPrimary = false;
  bool isDisabled = false;  // problem code 22
  std::int32_t problemCode = 0;
  std::string instanceId;
  std::string vendorId;  // "10DE"; empty for an instance ID shorter than 21 characters
  std::string deviceId;
  CardVendorType vendorType = CardVendorType::Unknown;
  std::vector<GraphicsDriverRecord> drivers;
  std::int32_t curDriverIndex = -1;  // 1-based into drivers

  // The installed driver; null when the card has none.
  const GraphicsDriverRecord* currentDriver() const {
    if (curDriverIndex < 1 || static_cast<std::size_t>(curDriverIndex) > drivers.size()) return nullptr;
    return &drivers[static_cast<std::size_t>(curDriverIndex - 1)];
  }
};
