#pragma once

#include <memory>

#include "platform/Platform.h"

namespace platform::host {

// Answers from the Linux machine the program runs on.
class HostPlatform final : public Platform {
 public:
  HostPlatform();
  ~HostPlatform() override;
  ISystemInfo& system() override;
  IClock& clock() override;
  IFileSystem& fileSystem() override;

 private:
  std::unique_ptr<ISystemInfo> system_;
  std::unique_ptr<IClock> clock_;
  std::unique_ptr<IFileSystem> fileSystem_;
};

}  // namespace platform::host
