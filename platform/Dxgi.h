#pragma once

#include <memory>

namespace platform {

struct MachineProfile;

// Service family: DXGI adapters and Direct3D 11 devices.
class IDxgi {
 public:
  virtual ~IDxgi() = default;
};

namespace host {
std::unique_ptr<IDxgi> makeHostDxgi();
}
namespace profile {
std::unique_ptr<IDxgi> makeProfileDxgi(const MachineProfile& machine);
}

}  // namespace platform
