#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/Processes.h"
#include "platform/profile/MachineProfile.h"

namespace platform::profile {

namespace {

bool runsElevated() {
  const char* value = std::getenv(kSimulatedElevationVariable);
  return value && std::strcmp(value, "1") == 0;
}

// Real processes on this computer; only their elevation is the machine's.
class ProfileProcesses final : public IProcesses {
 public:
  explicit ProfileProcesses(const MachineProfile& machine)
      : host_(host::makeHostProcesses()),
        shellElevated_(machine.os.shellElevated),
        elevationRefused_(machine.os.elevationRefused) {}

  StartResult start(const std::string& program, const std::vector<std::string>& arguments,
                    const StartOptions& options) override {
    return host_->start(program, arguments, options);
  }

  StartResult startDetached(const std::string& program, const std::vector<std::string>& arguments,
                            const StartOptions& options) override {
    return host_->startDetached(program, arguments, options);
  }

  // No elevation tool on a simulated machine: the child is started directly and told.
  StartResult shellExecute(const std::string& program, const std::vector<std::string>& arguments, bool elevated,
                           const StartOptions& options) override {
    if (!elevated) return host_->shellExecute(program, arguments, false, options);
    if (elevationRefused_) {
      StartResult refused;
      refused.systemError = ECANCELED;  // the user declined the elevation question
      return refused;
    }
    StartOptions marked = options;
    marked.environment.emplace_back(kSimulatedElevationVariable, "1");
    return host_->startDetached(program, arguments, marked);
  }

  // The shell's level decides: an elevated process starts the host at the shell's lower level,
  // one below the shell's level may not start it at all, the same levels start it at ours.
  StartResult startUnelevated(const std::string& program, const std::vector<std::string>& arguments) override {
    const bool elevated = runsElevated();
    if (!elevated && shellElevated_) {
      StartResult refused;
      refused.systemError = EACCES;
      return refused;
    }
    StartOptions options;
    if (elevated && !shellElevated_) options.environment.emplace_back(kSimulatedElevationVariable, std::nullopt);
    return host_->startDetached(program, arguments, options);
  }

  CreateMutexResult createNamedMutex(const std::string& name) override { return host_->createNamedMutex(name); }
  bool namedMutexExists(const std::string& name) override { return host_->namedMutexExists(name); }
  std::unique_ptr<IMessageWindow> createMessageWindow(const std::string& title,
                                                      std::function<void(unsigned)> onMessage,
                                                      std::string* error) override {
    return host_->createMessageWindow(title, std::move(onMessage), error);
  }
  bool messageWindowExists(const std::string& title) override { return host_->messageWindowExists(title); }
  SendResult sendMessage(const std::string& title, unsigned message, int timeoutMs) override {
    return host_->sendMessage(title, message, timeoutMs);
  }
  void suppressCrashDialogs() override { host_->suppressCrashDialogs(); }
  [[noreturn]] void terminateCurrentProcess(std::uint32_t exitCode) override {
    host_->terminateCurrentProcess(exitCode);
    std::abort();  // the call above never returns; the compiler cannot know it through the pointer
  }

 private:
  std::unique_ptr<IProcesses> host_;
  bool shellElevated_;
  bool elevationRefused_;
};

}  // namespace

std::unique_ptr<IProcesses> makeProfileProcesses(const MachineProfile& machine) {
  return std::make_unique<ProfileProcesses>(machine);
}

}  // namespace platform::profile
