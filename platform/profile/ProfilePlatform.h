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
  IProcesses& processes() override;
  IComRuntime& com() override;
  IDxgi& dxgi() override;
  IOpenGl& openGl() override;
  ILibraryLoader& libraries() override;
  IDevices& devices() override;
  IFirmware& firmware() override;

  const MachineProfile& profile() const { return profile_; }

 private:
  MachineProfile profile_;
  std::unique_ptr<ISystemInfo> system_;
  std::unique_ptr<IClock> clock_;
  std::unique_ptr<IFileSystem> fileSystem_;
  std::unique_ptr<IProcesses> processes_;
  std::unique_ptr<IComRuntime> com_;
  std::unique_ptr<IDxgi> dxgi_;
  std::unique_ptr<IOpenGl> openGl_;
  std::unique_ptr<ILibraryLoader> libraries_;
  std::unique_ptr<IDevices> devices_;
  std::unique_ptr<IFirmware> firmware_;
};

}  // namespace platform::profile
