#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class Platform;
}

namespace em {

// One DXGI adapter, in enumeration order.
struct GpuAdapterRecord {
  std::string name;  // UTF-8 description
  std::uint32_t vendorId = 0;
  std::uint32_t deviceId = 0;
  std::string reserved1;
  std::string reserved2;
  std::string driverVersion;  // "31.0.15.5123"; empty when the adapter has none
  std::string reserved3;
  std::uint64_t dedicatedVideoMemory = 0;
  std::uint64_t sharedSystemMemory = 0;
  std::uint32_t luidLow = 0;
  std::int32_t luidHigh = 0;
};

struct GpuEntry {
  std::string deviceIdHex;  // "%04X"
  std::string vendorIdHex;
  std::string name;
  std::string reserved1;
  std::string driverVersion;
  std::string reserved2;
  std::uint32_t vendorId = 0;
  std::uint32_t deviceId = 0;
  std::uint64_t dedicatedVideoMemory = 0;
  std::uint64_t sharedSystemMemory = 0;
  std::int32_t luidHigh = 0;
  std::uint32_t luidLow = 0;
};

struct GpuInfo {
  bool hasIntegrated = false;
  GpuEntry integrated;  // the first Intel adapter
  std::vector<GpuEntry> others;
  GpuEntry inUse;  // adapter 0
  std::string allNames;           // joined with "&"
  std::string allDriverVersions;  // joined with "&", empty versions left out
};

// GPU memory use of one adapter (largest samples seen).
struct GpuMemoryUsage {
  std::string vendorId;  // hex text
  std::string deviceId;
  double dedicatedUsage = 0;
  double sharedUsage = 0;
};

// Every DXGI adapter; false when there is none or no factory.
bool GetGpuAdapters(platform::Platform& platform, std::vector<GpuAdapterRecord>& adapters);

// These use the process-wide platform unless one is given.
bool GetGPUInfo(GpuInfo& info);
bool GetGPUInfo(platform::Platform& platform, GpuInfo& info);
bool GetGPUInfoEx(std::vector<GpuEntry>& entries);
bool GetGPUInfoEx(platform::Platform& platform, std::vector<GpuEntry>& entries);
bool GetGpuMemoryInfo(std::vector<GpuMemoryUsage>& usage);
bool GetGpuMemoryInfo(platform::Platform& platform, std::vector<GpuMemoryUsage>& usage);

// The adapter named by a PDH instance name that carries its LUID as two
// hexadecimal numbers; adapters of vendor "1414" are skipped.
bool GetDeiveIDFromLuidHelper(const std::string& instanceName, const std::vector<GpuEntry>& adapters,
                              std::string& vendorId, std::string& deviceId);

}  // namespace em
