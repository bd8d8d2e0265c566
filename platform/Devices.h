#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct MachineProfile;

// Configuration-manager answers (CONFIGRET) and property types (DEVPROPTYPE).
namespace devices {
inline constexpr std::uint32_t kCrSuccess = 0;
inline constexpr std::uint32_t kCrNoSuchValue = 0x25;
inline constexpr std::uint32_t kPropTypeEmpty = 0;
inline constexpr std::uint32_t kPropTypeFileTime = 0x10;
inline constexpr std::uint32_t kPropTypeString = 0x12;
// Device-node problem codes.
inline constexpr std::uint32_t kProblemDisabled = 22;
// EnumDisplayDevices state flags.
inline constexpr std::uint32_t kDisplayAttachedToDesktop = 0x1;
inline constexpr std::uint32_t kDisplayPrimaryDevice = 0x4;
// Windows error codes the CPU registry reads answer.
inline constexpr long kErrorFileNotFound = 2;
}  // namespace devices

// One device property as CM_Get_DevNode_PropertyW gives it: the answer, the
// property type, and the value (text for strings, 100 ns ticks since
// 1601-01-01 UTC for a FILETIME).
struct DeviceProperty {
  std::uint32_t cr = devices::kCrNoSuchValue;
  std::uint32_t type = devices::kPropTypeEmpty;
  std::string text;
  std::uint64_t fileTime = 0;
};

// One present device of the display class, in SetupAPI enumeration order.
struct DisplayDevice {
  std::uint32_t index = 0;      // SetupDiEnumDeviceInfo index, 0-based
  bool instanceIdRead = true;   // false: CM_Get_Device_IDW failed
  std::string instanceId;       // "PCI\VEN_10DE&DEV_2504&SUBSYS_397D1462&REV_A1\4&..."
  std::uint32_t problemCode = 0;  // 0: the node has no problem (DN_HAS_PROBLEM clear)
  DeviceProperty driverDate;      // FILETIME
  DeviceProperty driverVersion;
  DeviceProperty driverDesc;
  DeviceProperty driverProvider;
};

struct DisplayDeviceList {
  bool opened = true;  // false: SetupDiGetClassDevsW failed
  std::vector<DisplayDevice> devices;
};

// One entry of EnumDisplayDevicesW(nullptr, i, ...).
struct DisplayOutput {
  std::string deviceName;  // "\\.\DISPLAY1"
  std::string deviceString;
  std::uint32_t stateFlags = 0;
  std::string deviceId;  // the adapter's instance ID without its last part
};

// PDH "\GPU Adapter Memory(*)\Dedicated Usage" and "...\Shared Usage".
enum class PdhStep { None, OpenQuery, AddCounter, CollectQueryData, GetFormattedCounterArray };
struct CounterSample {
  std::string instanceName;  // "luid_0x00000000_0x0000EB2A_phys_0"
  double value = 0;
};
struct GpuMemoryCounters {
  PdhStep failedAt = PdhStep::None;
  std::uint32_t status = 0;  // PDH status of the failing step
  std::vector<CounterSample> dedicated;
  std::vector<CounterSample> shared;
};

// A registry read in two steps (RegOpenKeyW, then RegQueryValueExW).
enum class RegistryStep { None, Open, Query };
struct RegistryAnswer {
  RegistryStep failedAt = RegistryStep::None;
  long status = 0;
  bool ok() const { return failedAt == RegistryStep::None; }
};

// GlobalMemoryStatusEx.
struct MemoryStatus {
  bool ok = true;
  std::uint64_t totalPhysical = 0;
  std::uint64_t availablePhysical = 0;
};

// A device of the AudioEndpoint setup class.
struct AudioSetupDevice {
  std::string instanceId;  // "SWD\MMDEVAPI\{0.0.0.00000000}.{...}"
  std::string friendlyName;
  std::string driverKey;
  std::string driverVersion;  // "DriverVersion" under the driver key; empty when missing
};

// The multimedia device enumerator's active render endpoints.
enum class AudioFailure { None, CreateEnumerator, EnumerateDevices, GetDeviceCount };
struct AudioRenderEndpoint {
  std::string id;  // "{0.0.0.00000000}.{...}"
  std::string friendlyName;
};
struct AudioRenderEndpoints {
  AudioFailure failure = AudioFailure::None;
  std::vector<AudioRenderEndpoint> endpoints;  // those gathered before a failure
};

// The primary screen; zeros when there is none.
struct ScreenInfo {
  int width = 0;
  int height = 0;
  double devicePixelRatio = 0;
};

// Service family: display devices and drivers, GPU memory counters, CPU,
// memory, audio endpoints and the primary screen.
class IDevices {
 public:
  virtual ~IDevices() = default;
  // Present devices of the display class {4D36E968-E325-11CE-BFC1-08002BE10318}.
  virtual DisplayDeviceList displayDevices() = 0;
  // EnumDisplayDevicesW(nullptr, index); false past the last entry.
  virtual bool enumDisplayDevice(std::uint32_t index, DisplayOutput& output) = 0;
  // One collection of the GPU memory counters.
  virtual GpuMemoryCounters gpuMemoryCounters() = 0;
  // HKLM "HARDWARE\DESCRIPTION\System\CentralProcessor\0": "ProcessorNameString" and "~MHz".
  virtual RegistryAnswer cpuRegistryName(std::string& name) = 0;
  virtual RegistryAnswer cpuRegistryMhz(std::uint32_t& mhz) = 0;
  // CPUID brand string; false when the highest extended leaf is below 0x80000004.
  virtual bool cpuidBrandString(std::string& brand) = 0;
  // GetSystemInfo's number of processors.
  virtual std::uint32_t processorCount() = 0;
  virtual MemoryStatus memoryStatus() = 0;
  virtual std::vector<AudioSetupDevice> audioSetupDevices() = 0;
  virtual AudioRenderEndpoints activeRenderEndpoints() = 0;
  virtual ScreenInfo primaryScreen() = 0;
};

namespace host {
std::unique_ptr<IDevices> makeHostDevices();
}
namespace profile {
std::unique_ptr<IDevices> makeProfileDevices(const MachineProfile& machine);
}

}  // namespace platform
