#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/Processes.h"
#include "platform/profile/MachineProfile.h"

namespace platform::profile {

namespace {

bool runsElevated() {
  const char* value = std::getenv(kSimulatedElevationVariable);
  return value && std::strcmp(value, "1") == 0;
}

// An unanswered question is declined at last, so no start waits for ever.
constexpr auto kPromptLimit = std::chrono::seconds(120);

// The elevation question as a user sees it: `<prompt>.question` names what would start (written
// whole), and the start waits until `<prompt>` holds the answer, "yes" or anything else.
bool askElevation(const std::string& prompt, const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> command{program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const std::string question = prompt + ".question";
  {
    std::ofstream out(question + ".part", std::ios::trunc);
    out << joinCommandLine(command) << "\n";
    out.close();
    if (!out || replaceFile(question + ".part", question) != 0) return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kPromptLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(prompt);
    if (in) {
      std::ostringstream answer;
      answer << in.rdbuf();
      return answer.str().rfind("yes", 0) == 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Real processes on this computer; only their elevation is the machine's.
class ProfileProcesses final : public IProcesses {
 public:
  explicit ProfileProcesses(const MachineProfile& machine)
      : host_(host::makeHostProcesses()),
        shellElevated_(machine.os.shellElevated),
        elevationRefused_(machine.os.elevationRefused),
        elevationPrompt_(machine.os.elevationPrompt) {}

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
    if (elevationRefused_ || (!elevationPrompt_.empty() && !askElevation(elevationPrompt_, program, arguments))) {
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
  std::string elevationPrompt_;
};

}  // namespace

std::unique_ptr<IProcesses> makeProfileProcesses(const MachineProfile& machine) {
  return std::make_unique<ProfileProcesses>(machine);
}

}  // namespace platform::profile
