#include "platform/profile/ProfilePlatform.h"

#include "platform/ComRuntime.h"
#include "platform/DeviceInstaller.h"
#include "platform/Devices.h"
#include "platform/Dxgi.h"
#include "platform/FileSealer.h"
#include "platform/Firmware.h"
#include "platform/FileSystem.h"
#include "platform/Libraries.h"
#include "platform/OpenGl.h"
#include "platform/Platform.h"
#include "platform/ProcessList.h"
#include "platform/Processes.h"
#include "platform/SystemInfo.h"
#include "platform/host/HostClock.h"
#include "platform/host/HostSystemInfo.h"
#include "platform/profile/DiskStates.h"
#include "platform/profile/MachineState.h"
#include "platform/profile/ProfileClock.h"

namespace platform::profile {

namespace {

class ProfileSystemInfo final : public ISystemInfo {
 public:
  explicit ProfileSystemInfo(const MachineProfile& p) : profile_(p) {}
  OsVersion osVersion() override {
    OsVersion v;
    v.isWindows = true;
    v.major = profile_.os.major;
    v.minor = profile_.os.minor;
    v.build = profile_.os.build;
    v.text = "Windows " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
    if (!profile_.os.edition.empty()) v.text += " " + profile_.os.edition;
    return v;
  }
  // The program really runs from this machine's folder, whatever the profile says.
  std::string executablePath() override { return host_.executablePath(); }
  std::string machineUniqueId() override { return profile_.os.machineGuid; }
  std::optional<std::uint32_t> registryDword(const std::string& key, const std::string& valueName) override {
    const auto values = profile_.registry.find(MachineProfile::registryName(key));
    if (values == profile_.registry.end()) return std::nullopt;
    const auto value = values->second.find(MachineProfile::registryName(valueName));
    if (value == values->second.end()) return std::nullopt;
    return value->second;
  }

 private:
  const MachineProfile& profile_;
  host::HostSystemInfo host_;
};

class ProfileFileSystem final : public IFileSystem {
 public:
  explicit ProfileFileSystem(const MachineProfile& p) : profile_(p) {}
  std::vector<std::string> diskRoots() override {
    std::vector<std::string> roots;
    for (const auto& d : profile_.disks) roots.push_back(d.root);
    return roots;
  }
  DriveType driveType(const std::string& root) override {
    for (const auto& d : profile_.disks)
      if (d.root == root) return d.type;
    return DriveType::NoRootDir;
  }
  DiskSpace diskSpace(const std::string& root) override {
    DiskSpace space;
    for (const auto& d : profile_.disks) {
      if (d.root != root) continue;
      if (d.failing) {
        space.errorCode = d.errorCode;
        return space;
      }
      space.ok = true;
      space.totalBytes = d.totalBytes;
      space.freeBytes = d.freeBytes;
      space.freeBytesToCaller = d.freeBytesToCaller;
      overlayState(space, root);
      return space;
    }
    space.errorCode = 3;  // ERROR_PATH_NOT_FOUND
    return space;
  }
  std::string systemDirectory() override { return profile_.os.windowsDirectory; }

 private:
  // Free space the state file holds for this disk now; read on every query, so it
  // may change between two. An unusable state file leaves the profile's.
  void overlayState(DiskSpace& space, const std::string& root) const {
    nlohmann::json section;
    std::string error;
    if (!MachineState(profile_.stateFile).read(kDiskStateSection, section, error)) {
      debugOutput(("machine profile: disk states not read: " + error).c_str());
      return;
    }
    const DiskStateRecord state = diskState(section, root);
    // More free than the disk holds cannot be: passed over.
    if (state.freeBytes && *state.freeBytes <= space.totalBytes) {
      space.freeBytes = *state.freeBytes;
      space.freeBytesToCaller = *state.freeBytes;
    }
    if (state.freeBytesToCaller) space.freeBytesToCaller = *state.freeBytesToCaller;
  }

  const MachineProfile& profile_;
};

std::unique_ptr<IClock> makeClock(const MachineProfile& p) {
  if (!p.clock.startLocalTime) return std::make_unique<host::HostClock>();
  return std::make_unique<ProfileClock>(*p.clock.startLocalTime, p.clock.utcOffsetMinutes);
}

Services profileServices(const MachineProfile& profile) {
  Services s;
  s.system = std::make_unique<ProfileSystemInfo>(profile);
  s.clock = makeClock(profile);
  s.fileSystem = std::make_unique<ProfileFileSystem>(profile);
  // Processes, locks and message windows are real on both backends: the
  // profile's children are real processes too. Only elevation is simulated, and the
  // process list keeps to the processes of this simulated machine.
  s.processes = makeProfileProcesses(profile);
  s.processList = makeProfileProcessList();
  s.deviceInstaller = makeProfileDeviceInstaller(profile);
  // Files are real here too: the host's seal holds for the programs a profile machine starts.
  s.fileSealer = host::makeHostFileSealer();
  s.com = makeProfileComRuntime(profile);
  s.dxgi = makeProfileDxgi(profile);
  s.openGl = makeProfileOpenGl(profile);
  s.libraries = makeProfileLibraries(profile);
  s.devices = makeProfileDevices(profile);
  s.firmware = makeProfileFirmware(profile);
  return s;
}

}  // namespace

ProfilePlatform::ProfilePlatform(MachineProfile profile)
    : ProfileHolder(std::move(profile)), ServicePlatform(profileServices(profile_)) {}

}  // namespace platform::profile
