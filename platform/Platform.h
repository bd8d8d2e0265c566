#pragma once

#include <cstdint>
#include <string>

namespace platform {

class IClock;
class IComRuntime;
class IDeviceInstaller;
class IDevices;
class IDxgi;
class IFileSealer;
class IFileSystem;
class IFirmware;
class ILibraryLoader;
class IOpenGl;
class IProcessList;
class IProcesses;
class ISystemInfo;

// One backend: every machine-dependent service family the program uses.
// The host backend answers from this computer; the profile backend answers
// from the machine profile named by LUMO_MACHINE_PROFILE.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual ISystemInfo& system() = 0;
  virtual IClock& clock() = 0;
  virtual IFileSystem& fileSystem() = 0;
  virtual IProcesses& processes() = 0;
  virtual IComRuntime& com() = 0;
  virtual IDxgi& dxgi() = 0;
  virtual IOpenGl& openGl() = 0;
  virtual ILibraryLoader& libraries() = 0;
  virtual IDevices& devices() = 0;
  virtual IFirmware& firmware() = 0;
  // Running processes, to close the host application. A backend that has none (a wrapper that
  // does not pass it on) answers that no list can be taken.
  virtual IProcessList& processList();
  // Switching display devices off and on. A backend that has none answers that the device set
  // cannot be opened.
  virtual IDeviceInstaller& deviceInstaller();
  // Copies that cannot change between their check and their start. A backend that has none
  // refuses every copy, so nothing is started unchecked.
  virtual IFileSealer& fileSealer();
};

struct InitResult {
  bool ok = true;
  std::string error;  // one line naming the file and the field when !ok
};

// Chooses the backend once per process. Safe to call again: later calls
// return the first outcome.
InitResult initialise();

// The process-wide backend. Initialises on first use; a profile that cannot
// be loaded then ends the process with exit code 2 after printing why, so
// nothing ever runs half-loaded.
Platform& current();

// Text for diagnostics: "host", or "machine profile <path>".
std::string backendDescription();

// The file where a machine profile keeps what runs change; empty on the host.
std::string machineStateFile();

// The debugger-output channel (one line on standard error here).
void debugOutput(const char* text);

// Before a Qt GUI application is created, and before any other thread runs (it
// sets environment variables): with no display server to reach, run it on the
// offscreen platform rather than fail. softwareOpenGl: this process renders
// OpenGL in software only.
void prepareGuiEnvironment(bool softwareOpenGl = false);

// Kernel id of the calling thread, cached per thread.
std::uint32_t currentThreadId();

}  // namespace platform
