#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Hresult.h"

namespace platform {

namespace profile {
class JsonFieldReader;
}

// The "firmware" section of a machine profile: power status, the
// Win32_SystemEnclosure rows, the WMI client's answers and the raw SMBIOS
// table. Field by field: docs/machine-profile.md.
struct FirmwareProfile {
  bool powerStatusFails = false;
  std::uint8_t acLineStatus = 1;
  std::uint8_t batteryFlag = 128;
  std::uint8_t batteryLifePercent = 255;

  struct Enclosure {
    bool hasChassisTypes = false;  // false: the property is empty (not an array)
    std::vector<std::int64_t> chassisTypes;
    std::optional<std::size_t> unreadableElement;
    HResult elementError = hresult::kFail;
  };
  std::vector<Enclosure> enclosures;

  struct Namespace {
    HResult connect = hresult::kOk;
    HResult proxyBlanket = hresult::kOk;
    HResult query = hresult::kOk;
  };
  HResult wmiLocator = hresult::kOk;
  // The HotFixID of each Win32_QuickFixEngineering row ("KB4474419").
  std::vector<std::string> hotFixes;
  Namespace cimv2;
  Namespace wmi;

  struct Smbios {
    bool present = false;
    std::vector<std::uint8_t> table;  // the structure table
    std::uint8_t majorVersion = 3;
    std::uint8_t minorVersion = 4;
    std::optional<std::uint32_t> headerLength;  // the length the firmware table's header claims
    enum class FirmwareTable { Ok, Missing, Fails } firmwareTable = FirmwareTable::Ok;
    std::uint32_t firmwareTableError = 1;  // ERROR_INVALID_FUNCTION
    bool wmiRow = true;
  } smbios;
};

void readFirmwareProfile(profile::JsonFieldReader& section, FirmwareProfile& into);

}  // namespace platform
