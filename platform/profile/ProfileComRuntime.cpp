#include "platform/ComRuntime.h"
#include "platform/profile/MachineProfile.h"

namespace platform::profile {

namespace {
class ProfileComRuntime final : public IComRuntime {
 public:
  explicit ProfileComRuntime(const ComProfile& com) : com_(com) {}
  std::int32_t initialize() override { return com_.initializeResult; }
  std::int32_t initializeSecurity() override { return com_.securityResult; }
  void uninitialize() override {}

 private:
  const ComProfile& com_;
};
}  // namespace

std::unique_ptr<IComRuntime> makeProfileComRuntime(const MachineProfile& machine) {
  return std::make_unique<ProfileComRuntime>(machine.com);
}

}  // namespace platform::profile
