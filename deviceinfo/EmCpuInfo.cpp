#include "deviceinfo/EmCpuInfo.h"

#include <utility>

#include "platform/Devices.h"
#include "platform/Platform.h"
#include "system_wrappers/TraceLog.h"

namespace em {

namespace {
// Logs once: `logged` remembers that this message was written.
bool firstTime(bool& logged) { return !std::exchange(logged, true); }
}  // namespace

bool CpuInfoProbe::readName(std::string& name) {
  const platform::RegistryAnswer answer = platform_.devices().cpuRegistryName(name);
  if (answer.ok()) return true;
  if (answer.failedAt == platform::RegistryStep::Open) {
    if (firstTime(nameOpenLogged_)) LUMO_WARN("get cpu name fail by RegOpenKeyW, status is %ld", answer.status);
  } else if (firstTime(nameQueryLogged_)) {
    LUMO_WARN("get cpu name fail by RegQueryValueExW, status is %ld", answer.status);
  }
  name.clear();
  if (platform_.devices().cpuidBrandString(name)) return true;
  if (firstTime(cpuidLogged_)) LUMO_WARN("get cpu name fail by GetCpuNameByCpuid");
  return false;
}

bool CpuInfoProbe::readSpeed(std::uint32_t& mhz) {
  const platform::RegistryAnswer answer = platform_.devices().cpuRegistryMhz(mhz);
  if (answer.ok()) return true;
  if (answer.failedAt == platform::RegistryStep::Open) {
    if (firstTime(speedOpenLogged_)) LUMO_WARN("get cpu speed fail by RegOpenKeyW, status is %ld", answer.status);
  } else if (firstTime(speedQueryLogged_)) {
    LUMO_WARN("get cpu speed fail by RegQueryValueExW, status is %ld", answer.status);
  }
  return false;
}

bool CpuInfoProbe::get(CpuInfo& info) {
  if (!name_) {
    std::string name;
    if (readName(name)) name_ = name;
  }
  if (!speed_) {
    std::uint32_t mhz = 0;
    if (readSpeed(mhz)) speed_ = mhz;
  }
  if (!processors_) processors_ = platform_.devices().processorCount();
  info.name = name_.value_or("");
  info.speedMhz = speed_.value_or(0);
  info.processors = *processors_;
  return name_.has_value();
}

bool GetCpuInfo(CpuInfo& info) {
  static CpuInfoProbe* const probe = new CpuInfoProbe(platform::current());
  return probe->get(info);
}

}  // namespace em
