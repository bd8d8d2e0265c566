#pragma once

#include "platform/ServicePlatform.h"
#include "platform/profile/MachineProfile.h"

namespace platform::profile {

// Holds the profile so that it is built before, and outlives, the services that read it.
struct ProfileHolder {
  explicit ProfileHolder(MachineProfile p) : profile_(std::move(p)) {}
  MachineProfile profile_;
};

// Answers every machine query from a loaded machine profile.
class ProfilePlatform final : private ProfileHolder, public ServicePlatform {
 public:
  explicit ProfilePlatform(MachineProfile profile);

  const MachineProfile& profile() const { return profile_; }
};

}  // namespace platform::profile
