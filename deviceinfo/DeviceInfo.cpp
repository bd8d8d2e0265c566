#include "deviceinfo/DeviceInfo.h"

#include <vector>

#include "deviceinfo/DeviceIdText.h"
#include "deviceinfo/EmAudioInfo.h"
#include "deviceinfo/EmMemoryInfo.h"
#include "platform/Devices.h"
#include "platform/Platform.h"

DeviceInfo& DeviceInfo::instance() {
  static DeviceInfo* const info = new DeviceInfo(platform::current());
  return *info;
}

DeviceInfo::DeviceInfo(platform::Platform& platform) : platform_(platform), cpuProbe_(platform) {}

std::string DeviceInfo::GetCpuName() {
  if (cpu_.name.empty()) cpuProbe_.get(cpu_);
  return cpu_.name;
}

void DeviceInfo::fillGpu() {
  if (gpu_.allNames.empty()) em::GetGPUInfo(platform_, gpu_);
}

std::string DeviceInfo::GetUsingGpuName() {
  fillGpu();
  return gpu_.inUse.name;
}

std::string DeviceInfo::GetUsingGpuVendorName() {
  fillGpu();
  switch (gpu_.inUse.vendorId) {
    case 0x10DE:
      return "NVIDIA";
    case 0x8086:
      return "Intel";
    case 0x1002:
    case 0x1022:
      return "AMD";
    case 0x106B:
      return "Apple";
    default:
      return {};
  }
}

std::uint64_t DeviceInfo::GetMemoryMb() {
  if (memoryTotalMb_ == 0) em::GetMemoryInfo(platform_, memoryTotalMb_, memoryAvailableMb_);
  return memoryTotalMb_;
}

void DeviceInfo::fillScreen() {
  if (screenWidth_ != 0) return;
  const platform::ScreenInfo screen = platform_.devices().primaryScreen();
  screenWidth_ = screen.width;
  screenHeight_ = screen.height;
  dpi_ = static_cast<int>(screen.devicePixelRatio * 100);
}

int DeviceInfo::GetDpi() {
  fillScreen();
  return dpi_;
}

std::string DeviceInfo::GetResolution() {
  fillScreen();
  return std::to_string(screenWidth_) + "*" + std::to_string(screenHeight_);
}

std::string DeviceInfo::GetIntegratedGpuName() {
  fillGpu();
  return gpu_.integrated.name;
}

std::string DeviceInfo::GetIntegratedGpuDriverVersion() {
  fillGpu();
  return gpu_.integrated.driverVersion;
}

std::string DeviceInfo::GetGpuNames() {
  fillGpu();
  return gpu_.allNames;
}

std::string DeviceInfo::GetGpuDriverVersions() {
  fillGpu();
  return gpu_.allDriverVersions;
}

void DeviceInfo::fillAudio() {
  if (!audioNames_.empty()) return;
  std::vector<em::AudioDeviceRecord> devices;
  em::GetAudioDeviceInfo(platform_, devices);  // keeps what was gathered before a failure
  std::vector<std::string> names, versions;
  for (const em::AudioDeviceRecord& d : devices) {
    names.push_back(d.friendlyName);
    versions.push_back(d.driverVersion);
  }
  audioNames_ = device_text::joinNonEmpty(names);
  audioVersions_ = device_text::joinNonEmpty(versions);
}

std::string DeviceInfo::GetAudioNames() {
  fillAudio();
  return audioNames_;
}

std::string DeviceInfo::GetAudioDriverVersions() {
  fillAudio();
  return audioVersions_;
}
