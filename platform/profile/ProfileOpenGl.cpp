#include "platform/OpenGl.h"

#include "platform/profile/MachineProfile.h"

namespace platform::profile {

namespace {
class ProfileOpenGl final : public IOpenGl {
 public:
  explicit ProfileOpenGl(const MachineProfile& machine) : machine_(machine) {}

 private:
  [[maybe_unused]] const MachineProfile& machine_;
};
}  // namespace

std::unique_ptr<IOpenGl> makeProfileOpenGl(const MachineProfile& machine) { return std::make_unique<ProfileOpenGl>(machine); }

}  // namespace platform::profile
