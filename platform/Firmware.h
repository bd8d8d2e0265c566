#pragma once

#include <memory>

namespace platform {

struct MachineProfile;

// Service family: power status, chassis types and raw SMBIOS tables.
class IFirmware {
 public:
  virtual ~IFirmware() = default;
};

namespace host {
std::unique_ptr<IFirmware> makeHostFirmware();
}
namespace profile {
std::unique_ptr<IFirmware> makeProfileFirmware(const MachineProfile& machine);
}

}  // namespace platform
