#include "platform/host/HostPlatform.h"

#include "platform/host/HostClock.h"
#include "platform/host/HostFileSystem.h"
#include "platform/host/HostSystemInfo.h"

namespace platform::host {

HostPlatform::HostPlatform()
    : system_(std::make_unique<HostSystemInfo>()),
      clock_(std::make_unique<HostClock>()),
      fileSystem_(std::make_unique<HostFileSystem>()) {}

HostPlatform::~HostPlatform() = default;

ISystemInfo& HostPlatform::system() { return *system_; }
IClock& HostPlatform::clock() { return *clock_; }
IFileSystem& HostPlatform::fileSystem() { return *fileSystem_; }

}  // namespace platform::host
