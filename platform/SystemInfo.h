#pragma once

#include <cstdint>
#include <optional>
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
  // A 32-bit value of the system registry ("HKEY_LOCAL_MACHINE\\SYSTEM\\…" and a value
  // name, both compared ignoring case); none when the key or value is missing or of
  // another type, and always none where there is no registry.
  virtual std::optional<std::uint32_t> registryDword(const std::string& key, const std::string& valueName) = 0;
};

}  // namespace platform
