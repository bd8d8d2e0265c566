#include "platform/Platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/DeviceInstaller.h"
#include "platform/ElevatedEnvironment.h"
#include "platform/FileSealer.h"
#include "platform/ProcessList.h"
#include "platform/host/HostPlatform.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"

namespace platform {

namespace {

struct State {
  std::once_flag once;
  InitResult result;
  std::unique_ptr<Platform> backend;
  std::string description = "host";
};

State& state() {
  static State* s = new State;  // never destroyed: services may be used until the process ends
  return *s;
}

void choose(State& s) {
  const EnvironmentPath profile = environmentPath("LUMO_MACHINE_PROFILE");
  // A profile we may not take is no reason to answer for this computer instead.
  if (!profile.refusal.empty()) {
    s.result.ok = false;
    s.result.error = profile.refusal;
    return;
  }
  const std::string& profilePath = profile.path;
  if (profilePath.empty()) {
    s.backend = std::make_unique<host::HostPlatform>();
    return;
  }
  ProfileLoadResult loaded = loadMachineProfile(profilePath);
  if (!loaded.ok) {
    s.result.ok = false;
    s.result.error = loaded.error;
    return;
  }
  s.description = std::string("machine profile ") + profilePath;
  s.backend = std::make_unique<profile::ProfilePlatform>(std::move(loaded.profile));
}

class NoProcessList final : public IProcessList {
 public:
  ProcessSnapshot snapshot() override { return {false, ENOSYS, {}}; }
  EndProcessResult endProcess(std::int64_t, std::uint32_t) override { return {false, ENOSYS}; }
};

class NoDeviceInstaller final : public IDeviceInstaller {
 public:
  InstallerDeviceSet presentDisplayDevices() override { return {false, {}}; }
  StateChangeResult changeState(const std::string&, DeviceState) override {
    return {installer::kErrorNoSuchDevinst, StateChangeStep::SetClassInstallParams};
  }
};

class NoFileSealer final : public IFileSealer {
 public:
  SealResult seal(const std::string&, SealUse) override {
    SealResult refused;
    refused.status = SealResult::Status::Refused;
    refused.reason = "this backend cannot seal files";
    return refused;
  }
};

}  // namespace

IProcessList& Platform::processList() {
  static NoProcessList* none = new NoProcessList;
  return *none;
}

IDeviceInstaller& Platform::deviceInstaller() {
  static NoDeviceInstaller* none = new NoDeviceInstaller;
  return *none;
}

IFileSealer& Platform::fileSealer() {
  static NoFileSealer* none = new NoFileSealer;
  return *none;
}

InitResult initialise() {
  State& s = state();
  std::call_once(s.once, [&s] { choose(s); });
  return s.result;
}

Platform& current() {
  const InitResult r = initialise();
  if (!r.ok) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    std::exit(2);
  }
  return *state().backend;
}

std::string backendDescription() {
  initialise();
  return state().description;
}

std::string machineStateFile() {
  auto* machine = dynamic_cast<profile::ProfilePlatform*>(&current());
  return machine ? machine->profile().stateFile : std::string();
}

}  // namespace platform
