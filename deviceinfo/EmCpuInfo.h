#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {
class Platform;
}

namespace em {

struct CpuInfo {
  std::string name;  // UTF-8
  std::uint32_t speedMhz = 0;
  std::uint32_t processors = 0;
};

// Reads CPU data once and keeps what succeeded; each failure message is
// written at most once per probe object.
class CpuInfoProbe {
 public:
  explicit CpuInfoProbe(platform::Platform& platform) : platform_(platform) {}
  // False when the name could be read neither from the registry nor by CPUID.
  bool get(CpuInfo& info);

 private:
  bool readName(std::string& name);
  bool readSpeed(std::uint32_t& mhz);

  platform::Platform& platform_;
  std::optional<std::string> name_;
  std::optional<std::uint32_t> speed_;
  std::optional<std::uint32_t> processors_;
  bool nameOpenLogged_ = false;
  bool nameQueryLogged_ = false;
  bool cpuidLogged_ = false;
  bool speedOpenLogged_ = false;
  bool speedQueryLogged_ = false;
};

// Through the process-wide probe over the process-wide platform.
bool GetCpuInfo(CpuInfo& info);

}  // namespace em
