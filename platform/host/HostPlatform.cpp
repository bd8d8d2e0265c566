#include "platform/host/HostPlatform.h"

#include "platform/ComRuntime.h"
#include "platform/Devices.h"
#include "platform/Dxgi.h"
#include "platform/Firmware.h"
#include "platform/Libraries.h"
#include "platform/OpenGl.h"
#include "platform/Processes.h"
#include "platform/host/HostClock.h"
#include "platform/host/HostFileSystem.h"
#include "platform/host/HostSystemInfo.h"

namespace platform::host {

HostPlatform::HostPlatform()
    : system_(std::make_unique<HostSystemInfo>()),
      clock_(std::make_unique<HostClock>()),
      fileSystem_(std::make_unique<HostFileSystem>()),
      processes_(makeHostProcesses()),
      com_(makeHostComRuntime()),
      dxgi_(makeHostDxgi()),
      openGl_(makeHostOpenGl()),
      libraries_(makeHostLibraries()),
      devices_(makeHostDevices()),
      firmware_(makeHostFirmware()) {}

HostPlatform::~HostPlatform() = default;

ISystemInfo& HostPlatform::system() { return *system_; }
IClock& HostPlatform::clock() { return *clock_; }
IFileSystem& HostPlatform::fileSystem() { return *fileSystem_; }
IProcesses& HostPlatform::processes() { return *processes_; }
IComRuntime& HostPlatform::com() { return *com_; }
IDxgi& HostPlatform::dxgi() { return *dxgi_; }
IOpenGl& HostPlatform::openGl() { return *openGl_; }
ILibraryLoader& HostPlatform::libraries() { return *libraries_; }
IDevices& HostPlatform::devices() { return *devices_; }
IFirmware& HostPlatform::firmware() { return *firmware_; }

}  // namespace platform::host
