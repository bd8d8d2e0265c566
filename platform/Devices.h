#pragma once

#include <memory>

namespace platform {

struct MachineProfile;

// Service family: display devices and drivers, GPU memory counters, CPU, memory and audio endpoints.
class IDevices {
 public:
  virtual ~IDevices() = default;
};

namespace host {
std::unique_ptr<IDevices> makeHostDevices();
}
namespace profile {
std::unique_ptr<IDevices> makeProfileDevices(const MachineProfile& machine);
}

}  // namespace platform
