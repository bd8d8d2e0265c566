#pragma once

#include <cstdint>
#include <map>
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
  };

  // By Windows file name as the program asks for it, lower case ("libvpl.dll").
  // A library the profile does not list is present with default answers.
  std::map<std::string, Library> libraries;
  Vpl vpl;

  const Library& library(const std::string& lowerCaseName) const;
};

// Windows file names the "libraries" section knows, lower case.
inline constexpr const char* kVplLibraryName = "libvpl.dll";

void readLibrariesProfile(profile::JsonFieldReader& section, LibrariesProfile& into);

}  // namespace platform
