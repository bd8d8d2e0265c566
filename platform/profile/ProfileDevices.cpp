#include "platform/Devices.h"

#include "platform/profile/MachineProfile.h"

namespace platform::profile {

namespace {
class ProfileDevices final : public IDevices {
 public:
  explicit ProfileDevices(const MachineProfile& machine) : machine_(machine) {}

 private:
  [[maybe_unused]] const MachineProfile& machine_;
};
}  // namespace

std::unique_ptr<IDevices> makeProfileDevices(const MachineProfile& machine) { return std::make_unique<ProfileDevices>(machine); }

}  // namespace platform::profile
