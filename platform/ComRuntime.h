#pragma once

#include <cstdint>
#include <memory>

namespace platform {

struct MachineProfile;

// Start-up of the component runtime; answers HRESULTs (0 = success).
class IComRuntime {
 public:
  virtual ~IComRuntime() = default;
  virtual std::int32_t initialize() = 0;
  virtual std::int32_t initializeSecurity() = 0;
  virtual void uninitialize() = 0;
};

namespace host {
std::unique_ptr<IComRuntime> makeHostComRuntime();
}
namespace profile {
std::unique_ptr<IComRuntime> makeProfileComRuntime(const MachineProfile& machine);
}

}  // namespace platform
