#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct OsVersion {
  bool isWindows = false;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::string text;  // human-readable, e.g. "Windows 10.0.19045" or a kernel/distribution line
};

class ISystemInfo {
 public:
  virtual ~ISystemInfo() = default;
  virtual OsVersion osVersion() = 0;
  // Absolute path of the running executable; the application folder is its folder.
  virtual std::string executablePath() = 0;
  // The machine's stable unique identifier (Windows: the installation's
  // machine GUID); empty when it cannot be determined.
  virtual std::string machineUniqueId() = 0;
};

}  // namespace platform
