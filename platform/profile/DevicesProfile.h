#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Devices.h"

namespace platform {

namespace profile {
class JsonFieldReader;
}

// The "devices" section of a machine profile: display devices with their
// drivers, GPU memory counters, CPU, memory, audio endpoints and the screen.
struct DevicesProfile {
  bool displayClassFails = false;
  struct Display {
    std::string instanceId;
    bool instanceIdFails = false;
    std::uint32_t problemCode = 0;
    bool primary = false;
    std::optional<std::uint64_t> driverDate;  // FILETIME ticks
    std::optional<std::string> driverVersion;
    std::optional<std::string> driverDesc;
    std::optional<std::string> driverProvider;
  };
  std::vector<Display> displays;

  GpuMemoryCounters gpuMemoryCounters;

  std::optional<std::string> cpuRegistryName;  // absent: the registry key cannot be opened
  std::optional<std::uint32_t> cpuRegistryMhz;
  std::optional<std::string> cpuidBrand;  // absent: no brand-string leaves
  std::uint32_t processors = 1;

  MemoryStatus memory{false, 0, 0};  // absent section: the query fails

  std::vector<AudioSetupDevice> audioSetupDevices;
  AudioRenderEndpoints audioRender;

  ScreenInfo screen;
};

void readDevicesProfile(profile::JsonFieldReader& section, DevicesProfile& into);

}  // namespace platform
