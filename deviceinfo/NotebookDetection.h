#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace platform {
class IFirmware;
}

namespace em {

// Whether the machine is a notebook: a system battery says so at once,
// otherwise the chassis class decides. Process-wide answers.
bool IsNotebookByPower();
// The chassis code of the enclosure; fills its class: "notebook",
// "desktop" or "unknown".
int getDeviceType(std::string& chassisClass);
// The chassis code as WMI reports it (0 when nothing could be read).
int getDeviceTypeInternal();

const char* chassisClassOf(int chassisType);

// The decisions with their caches over one firmware service; the functions
// above use the process-wide one.
class NotebookDetection {
 public:
  explicit NotebookDetection(platform::IFirmware& firmware);
  static NotebookDetection& instance();

  bool isNotebookByPower();
  int deviceType(std::string& chassisClass);
  int deviceTypeInternal();

 private:
  int deviceTypeLocked(std::string& chassisClass);
  int deviceTypeInternalLocked();
  int readChassisType();

  platform::IFirmware& firmware_;
  std::mutex mutex_;
  std::optional<bool> notebook_;
  std::optional<int> chassisType_;  // with chassisClass_
  std::string chassisClass_;
  std::optional<int> wmiChassisType_;
};

}  // namespace em
