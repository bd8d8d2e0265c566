#include "platform/Firmware.h"

#include "platform/profile/MachineProfile.h"

namespace platform::profile {

namespace {
class ProfileFirmware final : public IFirmware {
 public:
  explicit ProfileFirmware(const MachineProfile& machine) : machine_(machine) {}

 private:
  [[maybe_unused]] const MachineProfile& machine_;
};
}  // namespace

std::unique_ptr<IFirmware> makeProfileFirmware(const MachineProfile& machine) { return std::make_unique<ProfileFirmware>(machine); }

}  // namespace platform::profile
