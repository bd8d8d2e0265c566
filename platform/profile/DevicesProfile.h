#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/DeviceInstaller.h"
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
    // What the device installer answers when this device is switched off or on.
    std::uint32_t disableError = 0;
    std::uint32_t enableError = 0;
    StateChangeStep failStep = StateChangeStep::CallClassInstaller;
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

// "2023-05-09" as FILETIME ticks at midnight UTC; nothing when it is no such date.
std::optional<std::uint64_t> fileTimeFromDate(const std::string& text);

}  // namespace platform
