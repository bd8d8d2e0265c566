#include "platform/Libraries.h"

#include "platform/profile/MachineProfile.h"

namespace platform::profile {

namespace {
class ProfileLibraries final : public ILibraryLoader {
 public:
  explicit ProfileLibraries(const MachineProfile& machine) : machine_(machine) {}

 private:
  [[maybe_unused]] const MachineProfile& machine_;
};
}  // namespace

std::unique_ptr<ILibraryLoader> makeProfileLibraries(const MachineProfile& machine) { return std::make_unique<ProfileLibraries>(machine); }

}  // namespace platform::profile
