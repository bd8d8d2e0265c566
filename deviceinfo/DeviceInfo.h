#pragma once

#include <cstdint>
#include <string>

#include "deviceinfo/EmCpuInfo.h"
#include "deviceinfo/EmGpuInfo.h"

namespace platform {
class Platform;
}

// Machine data for the telemetry header. Each getter probes its source on
// first use and keeps the answer; an empty answer is probed again next time.
// Filled from whichever thread asks first; not locked.
class DeviceInfo {
 public:
  static DeviceInfo& instance();
  explicit DeviceInfo(platform::Platform& platform);
  DeviceInfo(const DeviceInfo&) = delete;
  DeviceInfo& operator=(const DeviceInfo&) = delete;

  std::string GetCpuName();
  std::string GetUsingGpuName();        // "using_gpu"
  std::string GetUsingGpuVendorName();  // "NVIDIA", "Intel", "AMD", "Apple" or empty
  std::uint64_t GetMemoryMb();          // "memory"
  int GetDpi();                         // device-pixel ratio x 100, "dpi"
  std::string GetResolution();          // "1920*1080", "resolution"
  std::string GetIntegratedGpuName();   // "c_gpu"
  std::string GetIntegratedGpuDriverVersion();  // "c_gpu_driver_version"
  std::string GetGpuNames();            // "gpu"
  std::string GetGpuDriverVersions();   // "gpu_driver_version"
  std::string GetAudioNames();          // "apu"
  std::string GetAudioDriverVersions();  // "apu_driver_version"

 private:
  void fillGpu();
  void fillScreen();
  void fillAudio();

  platform::Platform& platform_;
  em::CpuInfoProbe cpuProbe_;
  em::CpuInfo cpu_;
  em::GpuInfo gpu_;
  std::uint64_t memoryTotalMb_ = 0;
  std::uint64_t memoryAvailableMb_ = 0;
  int dpi_ = 0;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  std::string audioNames_;
  std::string audioVersions_;
};
