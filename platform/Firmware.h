#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Hresult.h"

namespace platform {

struct MachineProfile;

// GetSystemPowerStatus's answer.
struct PowerStatus {
  std::uint8_t acLineStatus = 255;  // 0 offline, 1 online, 255 unknown
  std::uint8_t batteryFlag = 128;   // bits below, or 128 / 255
  std::uint8_t batteryLifePercent = 255;  // 0..100, 255 unknown
};

namespace battery_flag {
inline constexpr std::uint8_t kHigh = 1;       // more than 66 %
inline constexpr std::uint8_t kLow = 2;        // less than 33 %
inline constexpr std::uint8_t kCritical = 4;   // less than 5 %
inline constexpr std::uint8_t kCharging = 8;
inline constexpr std::uint8_t kNoSystemBattery = 128;
inline constexpr std::uint8_t kUnknown = 255;
}  // namespace battery_flag

// One property of a WMI object as its VARIANT arrives: empty (VT_NULL), a
// number, an array read element by element, or a string (VT_BSTR, as UTF-8).
struct WmiValue {
  enum class Kind { Null, Integer, Array, Text };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  std::vector<std::int64_t> elements;
  std::string text;
  // Reading an array element from this index on fails with elementError
  // (SafeArrayGetElement's answer).
  std::optional<std::size_t> failingElement;
  HResult elementError = hresult::kFail;

  static WmiValue number(std::int64_t n) {
    WmiValue v;
    v.kind = Kind::Integer;
    v.integer = n;
    return v;
  }
  static WmiValue array(std::vector<std::int64_t> items) {
    WmiValue v;
    v.kind = Kind::Array;
    v.elements = std::move(items);
    return v;
  }
  static WmiValue string(std::string value) {
    WmiValue v;
    v.kind = Kind::Text;
    v.text = std::move(value);
    return v;
  }
};

// One row of a query answer; a property the class lacks is absent.
using WmiObject = std::map<std::string, WmiValue>;

namespace wbem {
inline constexpr HResult kInvalidNamespace = hresultFromBits(0x8004100E);  // WBEM_E_INVALID_NAMESPACE
inline constexpr HResult kInvalidClass = hresultFromBits(0x80041010);      // WBEM_E_INVALID_CLASS
inline constexpr HResult kInvalidQuery = hresultFromBits(0x80041017);      // WBEM_E_INVALID_QUERY
inline constexpr HResult kInvalidQueryType = hresultFromBits(0x80041018);  // WBEM_E_INVALID_QUERY_TYPE
}  // namespace wbem

// A connection to one WMI namespace (IWbemServices).
class IWmiServices {
 public:
  virtual ~IWmiServices() = default;
  // CoSetProxyBlanket with default authentication, call-level
  // authentication and impersonation.
  virtual HResult setProxyBlanket() = 0;
  // ExecQuery and the enumeration of every row it answers.
  virtual HResult execQuery(const std::string& language, const std::string& query, std::vector<WmiObject>& rows) = 0;
};

// IWbemLocator.
class IWmiLocator {
 public:
  virtual ~IWmiLocator() = default;
  // Namespaces as Windows writes them: "ROOT\\CIMV2", "ROOT\\WMI".
  virtual HResult connectServer(const std::string& nameSpace, std::unique_ptr<IWmiServices>& services) = 0;
};

// 'RSMB': the raw SMBIOS provider of GetSystemFirmwareTable. Its table is
// an 8-byte header (calling method, major, minor, DMI revision, 32-bit
// length) followed by the structure table.
inline constexpr std::uint32_t kFirmwareProviderRsmb = 0x52534D42;

// Service family: power status, chassis types and raw SMBIOS tables.
class IFirmware {
 public:
  virtual ~IFirmware() = default;

  // GetSystemPowerStatus; false when the call fails.
  virtual bool systemPowerStatus(PowerStatus& status) = 0;

  // CoCreateInstance(CLSID_WbemLocator).
  virtual HResult createWmiLocator(std::unique_ptr<IWmiLocator>& locator) = 0;

  // Whether kernel32 exports GetSystemFirmwareTable.
  virtual bool hasSystemFirmwareTable() = 0;
  // GetSystemFirmwareTable: the table's size, copied into `buffer` when it
  // fits; 0 on failure with the error in `lastError`.
  virtual std::uint32_t systemFirmwareTable(std::uint32_t provider, std::uint32_t tableId, std::uint8_t* buffer,
                                            std::uint32_t bufferSize, std::uint32_t& lastError) = 0;
};

// The "SELECT * FROM <class>" form, the only one the program sends: the
// class name, or nothing for any other text.
std::optional<std::string> wqlSelectAllClass(const std::string& query);

namespace host {
std::unique_ptr<IFirmware> makeHostFirmware();
}
namespace profile {
std::unique_ptr<IFirmware> makeProfileFirmware(const MachineProfile& machine);
}

}  // namespace platform
