#include "deviceinfo/EmMemoryInfo.h"

#include "platform/Devices.h"
#include "platform/Platform.h"
#include "system_wrappers/TraceLog.h"

namespace em {

bool GetMemoryInfo(std::uint64_t& totalMb, std::uint64_t& availableMb) {
  return GetMemoryInfo(platform::current(), totalMb, availableMb);
}

bool GetMemoryInfo(platform::Platform& platform, std::uint64_t& totalMb, std::uint64_t& availableMb) {
  const platform::MemoryStatus status = platform.devices().memoryStatus();
  if (!status.ok) {
    LUMO_WARN("GlobalMemoryStatusEx fail");
    return false;
  }
  totalMb = status.totalPhysical >> 20;
  availableMb = status.availablePhysical >> 20;
  return true;
}

}  // namespace em
