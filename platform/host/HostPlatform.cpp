#include "platform/host/HostPlatform.h"

#include "platform/host/HostClock.h"
#include "platform/host/HostFileSystem.h"
#include "platform/host/HostSystemInfo.h"

namespace platform::host {

namespace {
Services hostServices() {
  Services s;
  s.system = std::make_unique<HostSystemInfo>();
  s.clock = std::make_unique<HostClock>();
  s.fileSystem = std::make_unique<HostFileSystem>();
  s.processes = makeHostProcesses();
  s.com = makeHostComRuntime();
  s.dxgi = makeHostDxgi();
  s.openGl = makeHostOpenGl();
  s.libraries = makeHostLibraries();
  s.devices = makeHostDevices();
  s.firmware = makeHostFirmware();
  s.processList = makeHostProcessList();
  s.deviceInstaller = makeHostDeviceInstaller();
  s.fileSealer = makeHostFileSealer();
  return s;
}
}  // namespace

HostPlatform::HostPlatform() : ServicePlatform(hostServices()) {}

}  // namespace platform::host
