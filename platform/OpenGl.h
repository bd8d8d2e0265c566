#pragma once

#include <memory>

namespace platform {

struct MachineProfile;

// Service family: the system OpenGL library and Qt OpenGL contexts.
class IOpenGl {
 public:
  virtual ~IOpenGl() = default;
};

namespace host {
std::unique_ptr<IOpenGl> makeHostOpenGl();
}
namespace profile {
std::unique_ptr<IOpenGl> makeProfileOpenGl(const MachineProfile& machine);
}

}  // namespace platform
