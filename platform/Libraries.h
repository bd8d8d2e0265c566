#pragma once

#include <memory>

namespace platform {

struct MachineProfile;

// Service family: outside libraries loaded at run time (vendor dispatchers).
class ILibraryLoader {
 public:
  virtual ~ILibraryLoader() = default;
};

namespace host {
std::unique_ptr<ILibraryLoader> makeHostLibraries();
}
namespace profile {
std::unique_ptr<ILibraryLoader> makeProfileLibraries(const MachineProfile& machine);
}

}  // namespace platform
