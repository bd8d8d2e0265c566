#include "deviceinfo/EmGpuInfo.h"

#include <algorithm>
#include <memory>

#include "deviceinfo/DeviceIdText.h"
#include "platform/Devices.h"
#include "platform/Dxgi.h"
#include "platform/Platform.h"
#include "system_wrappers/TraceLog.h"

namespace em {

namespace {

GpuEntry toEntry(const GpuAdapterRecord& a) {
  GpuEntry e;
  e.deviceIdHex = device_text::hexId(a.deviceId);
  e.vendorIdHex = device_text::hexId(a.vendorId);
  e.name = a.name;
  e.driverVersion = a.driverVersion;
  e.vendorId = a.vendorId;
  e.deviceId = a.deviceId;
  e.dedicatedVideoMemory = a.dedicatedVideoMemory;
  e.sharedSystemMemory = a.sharedSystemMemory;
  e.luidHigh = a.luidHigh;
  e.luidLow = a.luidLow;
  return e;
}

void addSample(std::vector<GpuMemoryUsage>& usage, const std::string& vendorId, const std::string& deviceId,
               bool dedicated, double value) {
  auto it = std::find_if(usage.begin(), usage.end(),
                         [&](const GpuMemoryUsage& u) { return u.vendorId == vendorId && u.deviceId == deviceId; });
  if (it == usage.end()) it = usage.insert(usage.end(), GpuMemoryUsage{vendorId, deviceId, 0, 0});
  double& slot = dedicated ? it->dedicatedUsage : it->sharedUsage;
  slot = std::max(slot, value);
}

}  // namespace

bool GetGpuAdapters(platform::Platform& platform, std::vector<GpuAdapterRecord>& adapters) {
  adapters.clear();
  std::unique_ptr<platform::IDxgiFactory> factory;
  if (platform::failed(platform.dxgi().createFactory(factory)) || !factory) return false;
  for (std::uint32_t i = 0;; ++i) {
    std::unique_ptr<platform::IDxgiAdapter> adapter;
    const platform::HResult hr = factory->enumAdapters1(i, adapter);
    if (hr == platform::hresult::kDxgiNotFound || platform::failed(hr) || !adapter) break;
    platform::AdapterDesc desc;
    if (platform::failed(adapter->getDesc1(desc))) continue;
    GpuAdapterRecord r;
    r.name = desc.description;
    r.vendorId = desc.vendorId;
    r.deviceId = desc.deviceId;
    r.dedicatedVideoMemory = desc.dedicatedVideoMemory;
    r.sharedSystemMemory = desc.sharedSystemMemory;
    r.luidLow = desc.luidLow;
    r.luidHigh = desc.luidHigh;
    std::uint64_t version = 0;
    if (adapter->userModeDriverVersion(version) != platform::hresult::kDxgiUnsupported)
      r.driverVersion = device_text::umdVersionText(version);
    adapters.push_back(std::move(r));
  }
  return !adapters.empty();
}

bool GetGPUInfo(GpuInfo& info) { return GetGPUInfo(platform::current(), info); }

bool GetGPUInfo(platform::Platform& platform, GpuInfo& info) {
  info = GpuInfo{};
  std::vector<GpuAdapterRecord> adapters;
  if (!GetGpuAdapters(platform, adapters)) return false;
  info.inUse = toEntry(adapters.front());
  std::vector<std::string> names, versions;
  for (const GpuAdapterRecord& a : adapters) {
    if (!info.hasIntegrated && a.vendorId == 0x8086) {
      info.hasIntegrated = true;
      info.integrated = toEntry(a);
    } else {
      info.others.push_back(toEntry(a));
    }
    names.push_back(a.name);
    versions.push_back(a.driverVersion);
  }
  info.allNames = device_text::joinNonEmpty(names);
  info.allDriverVersions = device_text::joinNonEmpty(versions);
  return true;
}

bool GetGPUInfoEx(std::vector<GpuEntry>& entries) { return GetGPUInfoEx(platform::current(), entries); }

bool GetGPUInfoEx(platform::Platform& platform, std::vector<GpuEntry>& entries) {
  entries.clear();
  std::vector<GpuAdapterRecord> adapters;
  if (!GetGpuAdapters(platform, adapters)) return false;
  for (const GpuAdapterRecord& a : adapters) {
    entries.push_back(toEntry(a));
    const GpuEntry& e = entries.back();
    LUMO_INFO("vendor_id:%s device_id:%s luid_high:%d luid_low:%d", e.vendorIdHex.c_str(), e.deviceIdHex.c_str(),
              e.luidHigh, static_cast<int>(e.luidLow));
  }
  return true;
}

bool GetDeiveIDFromLuidHelper(const std::string& instanceName, const std::vector<GpuEntry>& adapters,
                              std::string& vendorId, std::string& deviceId) {
  std::vector<std::uint64_t> luid = device_text::hexNumbersInName(instanceName);
  if (luid.size() != 2) {
    LUMO_WARN("luidVector size!=2");
    return false;
  }
  std::sort(luid.begin(), luid.end());
  for (const GpuEntry& a : adapters) {
    if (a.vendorIdHex == "1414") continue;
    if (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a.luidHigh)) == luid[0] && a.luidLow == luid[1]) {
      vendorId = a.vendorIdHex;
      deviceId = a.deviceIdHex;
      return true;
    }
  }
  LUMO_WARN("not find device");
  return false;
}

bool GetGpuMemoryInfo(std::vector<GpuMemoryUsage>& usage) { return GetGpuMemoryInfo(platform::current(), usage); }

bool GetGpuMemoryInfo(platform::Platform& platform, std::vector<GpuMemoryUsage>& usage) {
  usage.clear();
  std::vector<GpuEntry> adapters;
  if (!GetGPUInfoEx(platform, adapters)) {
    LUMO_ERROR("GetGPUInfoEx error");
    return false;
  }
  const platform::GpuMemoryCounters counters = platform.devices().gpuMemoryCounters();
  const int status = static_cast<int>(counters.status);
  switch (counters.failedAt) {
    case platform::PdhStep::OpenQuery:
      LUMO_ERROR("PdhOpenQuery error:%d", status);
      return false;
    case platform::PdhStep::AddCounter:
      LUMO_ERROR("PdhAddCounter error:%d", status);
      return false;
    case platform::PdhStep::CollectQueryData:
      LUMO_ERROR("PdhCollectQueryData error:%d", status);
      return false;
    case platform::PdhStep::GetFormattedCounterArray:
      LUMO_ERROR("PdhGetFormattedCounterArray error:%d", status);
      return false;
    case platform::PdhStep::None:
      break;
  }
  for (bool dedicated : {true, false}) {
    for (const platform::CounterSample& sample : dedicated ? counters.dedicated : counters.shared) {
      if (sample.instanceName.empty()) {
        LUMO_WARN("luid is empty");
        continue;
      }
      LUMO_INFO("luid:%s", sample.instanceName.c_str());
      std::string vendorId, deviceId;
      if (!GetDeiveIDFromLuidHelper(sample.instanceName, adapters, vendorId, deviceId)) continue;
      addSample(usage, vendorId, deviceId, dedicated, sample.value);
    }
  }
  return true;
}

}  // namespace em
