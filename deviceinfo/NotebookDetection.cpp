#include "deviceinfo/NotebookDetection.h"

#include <vector>

#include "deviceinfo/WMIQuery.h"
#include "platform/Firmware.h"
#include "platform/Platform.h"
#include "system_wrappers/TraceLog.h"

namespace em {

const char* chassisClassOf(int chassisType) {
  switch (chassisType) {
    case 8:   // portable
    case 9:   // laptop
    case 10:  // notebook
    case 11:  // hand held
    case 14:  // sub notebook
      return "notebook";
    case 3:  // desktop
    case 4:  // low-profile desktop
      return "desktop";
    default:
      return "unknown";
  }
}

NotebookDetection::NotebookDetection(platform::IFirmware& firmware) : firmware_(firmware) {}

NotebookDetection& NotebookDetection::instance() {
  static NotebookDetection* detection = new NotebookDetection(platform::current().firmware());
  return *detection;
}

bool NotebookDetection::isNotebookByPower() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (notebook_) return *notebook_;
  platform::PowerStatus power;
  if (firmware_.systemPowerStatus(power)) {
    LUMO_INFO("power.BatteryFlag : %d", power.batteryFlag);
    // A system battery (a UPS counts as one) means a notebook; asked again
    // next time, since it may be the one answer that changes.
    if (power.batteryFlag != platform::battery_flag::kNoSystemBattery &&
        power.batteryFlag < platform::battery_flag::kUnknown)
      return true;
  } else {
    LUMO_WARN("GetSystemPowerStatus failed");
  }
  std::string chassisClass;
  deviceTypeLocked(chassisClass);
  notebook_ = chassisClass == "notebook";
  return *notebook_;
}

int NotebookDetection::deviceType(std::string& chassisClass) {
  std::lock_guard<std::mutex> lock(mutex_);
  return deviceTypeLocked(chassisClass);
}

int NotebookDetection::deviceTypeLocked(std::string& chassisClass) {
  if (!chassisType_) {
    chassisType_ = deviceTypeInternalLocked();
    LUMO_INFO("original_type_cache : %d", *chassisType_);
    chassisClass_ = chassisClassOf(*chassisType_);
  }
  chassisClass = chassisClass_;
  return *chassisType_;
}

int NotebookDetection::deviceTypeInternal() {
  std::lock_guard<std::mutex> lock(mutex_);
  return deviceTypeInternalLocked();
}

int NotebookDetection::deviceTypeInternalLocked() {
  if (!wmiChassisType_) wmiChassisType_ = readChassisType();
  return *wmiChassisType_;
}

int NotebookDetection::readChassisType() {
  WMIQuery wmi(firmware_);
  if (!wmi.Initialize()) return 0;
  std::vector<platform::WmiObject> rows;
  if (!wmi.Query("SELECT * FROM Win32_SystemEnclosure", rows)) {
    LUMO_ERROR("query failed");
    return 0;
  }
  // The last element of the last row wins.
  int chassisType = 0;
  for (const platform::WmiObject& row : rows) {
    const auto property = row.find("ChassisTypes");
    if (property == row.end() || property->second.kind != platform::WmiValue::Kind::Array) continue;
    const platform::WmiValue& types = property->second;
    for (std::size_t i = 0; i < types.elements.size(); ++i) {
      if (types.failingElement && i >= *types.failingElement) {
        LUMO_ERROR("Failed to SafeArrayGetElement. Err code = 0x%x", static_cast<unsigned>(types.elementError));
        return 0;
      }
      chassisType = static_cast<int>(types.elements[i]);
      LUMO_INFO("device_type : %d", chassisType);
    }
  }
  LUMO_INFO("no more");
  return chassisType;
}

bool IsNotebookByPower() { return NotebookDetection::instance().isNotebookByPower(); }

int getDeviceType(std::string& chassisClass) { return NotebookDetection::instance().deviceType(chassisClass); }

int getDeviceTypeInternal() { return NotebookDetection::instance().deviceTypeInternal(); }

}  // namespace em
