#pragma once

#include <memory>

#include "platform/Platform.h"
#include "platform/profile/MachineProfile.h"

namespace platform::profile {

// Answers every machine query from a loaded machine profile.
class ProfilePlatform final : public Platform {
 public:
  explicit ProfilePlatform(MachineProfile profile);
  ~ProfilePlatform() override;
  ISystemInfo& system() override;
  IClock& clock() override;
  IFileSystem& fileSystem() override;

  const MachineProfile& profile() const { return profile_; }

 private:
  MachineProfile profile_;
  std::unique_ptr<ISystemInfo> system_;
  std::unique_ptr<IClock> clock_;
  std::unique_ptr<IFileSystem> fileSystem_;
};

}  // namespace platform::profile
