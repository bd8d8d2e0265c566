#include "platform/Dxgi.h"

#include "platform/profile/MachineProfile.h"

namespace platform::profile {

namespace {
class ProfileDxgi final : public IDxgi {
 public:
  explicit ProfileDxgi(const MachineProfile& machine) : machine_(machine) {}

 private:
  [[maybe_unused]] const MachineProfile& machine_;
};
}  // namespace

std::unique_ptr<IDxgi> makeProfileDxgi(const MachineProfile& machine) { return std::make_unique<ProfileDxgi>(machine); }

}  // namespace platform::profile
