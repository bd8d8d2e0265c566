#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace profile {
class JsonFieldReader;
}

// The "libraries" section of a machine profile: how each outside library
// that the program loads at run time is found, and how it answers.
struct LibrariesProfile {
  struct Library {
    bool present = true;                        // false: loading fails with errorCode
    std::string path;                           // empty: the testbed's stand-in beside the program
    std::uint32_t errorCode = 126;              // system error of a failed load (ERROR_MOD_NOT_FOUND)
    std::vector<std::string> missingFunctions;  // exports the library lacks
  };

  // What the oneVPL dispatcher stand-in reports.
  struct VplAdapter {
    std::uint16_t deviceId = 0;
    std::uint16_t mediaAdapterType = 0;  // 0 integrated, 1 discrete; other values pass through
    std::uint16_t platformCodeName = 0;
    std::uint32_t number = 0;  // adapter number; defaults to the position in the list
  };
  struct Vpl {
    std::vector<VplAdapter> adapters;
    std::int32_t queryAdaptersNumberStatus = 0;  // mfxStatus of MFXQueryAdaptersNumber
    std::int32_t queryAdaptersStatus = 0;        // mfxStatus of MFXQueryAdapters
    std::string hangAt;  // "query_adapters_number" or "query_adapters": that call never returns
    // With hangAt: it hangs only in the card probe for this device ID.
    std::optional<std::uint16_t> hangDeviceId;
  };

  // What the NVIDIA driver interface stand-in reports.
  struct NvapiSetting {
    std::uint32_t value = 0;
    std::string name;                // as the driver reports it
    std::uint32_t defaultValue = 0;  // what restoring the defaults sets
  };
  struct Nvapi {
    std::map<std::uint32_t, NvapiSetting> settings;  // base profile, by setting ID; others are not found
    std::uint32_t driverVersion = 0;                 // 53105 for the driver 531.05
    std::string branch;                              // "r530_00"
    bool dch = false;
    std::map<std::string, std::int32_t> statuses;    // function name -> the status it answers instead
    std::vector<std::string> missingInterfaces;      // functions nvapi_QueryInterface does not hand out
  };

  // By Windows file name as the program asks for it, lower case ("libvpl.dll").
  // A library the profile does not list is present with default answers.
  std::map<std::string, Library> libraries;
  Vpl vpl;
  Nvapi nvapi;

  const Library& library(const std::string& lowerCaseName) const;
};

// Windows file names the "libraries" section knows, lower case.
inline constexpr const char* kVplLibraryName = "libvpl.dll";
inline constexpr const char* kNvapiLibraryName = "nvapi64.dll";

void readLibrariesProfile(profile::JsonFieldReader& section, LibrariesProfile& into);

}  // namespace platform
