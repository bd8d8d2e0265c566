#pragma once

#include <memory>

#include "platform/ComRuntime.h"
#include "platform/DeviceInstaller.h"
#include "platform/Devices.h"
#include "platform/Dxgi.h"
#include "platform/FileSealer.h"
#include "platform/FileSystem.h"
#include "platform/Firmware.h"
#include "platform/Libraries.h"
#include "platform/OpenGl.h"
#include "platform/Platform.h"
#include "platform/ProcessList.h"
#include "platform/Processes.h"
#include "platform/SystemInfo.h"
#include "platform/Clock.h"

namespace platform {

// One implementation of each service family; a backend is the set it picks.
struct Services {
  std::unique_ptr<ISystemInfo> system;
  std::unique_ptr<IClock> clock;
  std::unique_ptr<IFileSystem> fileSystem;
  std::unique_ptr<IProcesses> processes;
  std::unique_ptr<IComRuntime> com;
  std::unique_ptr<IDxgi> dxgi;
  std::unique_ptr<IOpenGl> openGl;
  std::unique_ptr<ILibraryLoader> libraries;
  std::unique_ptr<IDevices> devices;
  std::unique_ptr<IFirmware> firmware;
  std::unique_ptr<IProcessList> processList;
  std::unique_ptr<IDeviceInstaller> deviceInstaller;
  std::unique_ptr<IFileSealer> fileSealer;
};

// A backend that owns its services and hands them out.
class ServicePlatform : public Platform {
 public:
  explicit ServicePlatform(Services services) : services_(std::move(services)) {}

  ISystemInfo& system() override { return *services_.system; }
  IClock& clock() override { return *services_.clock; }
  IFileSystem& fileSystem() override { return *services_.fileSystem; }
  IProcesses& processes() override { return *services_.processes; }
  IComRuntime& com() override { return *services_.com; }
  IDxgi& dxgi() override { return *services_.dxgi; }
  IOpenGl& openGl() override { return *services_.openGl; }
  ILibraryLoader& libraries() override { return *services_.libraries; }
  IDevices& devices() override { return *services_.devices; }
  IFirmware& firmware() override { return *services_.firmware; }
  IProcessList& processList() override { return *services_.processList; }
  IDeviceInstaller& deviceInstaller() override { return *services_.deviceInstaller; }
  IFileSealer& fileSealer() override { return *services_.fileSealer; }

 private:
  Services services_;
};

}  // namespace platform
