#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct MachineProfile;

// A started child. Destroying the object neither waits for nor kills it.
class IChildProcess {
 public:
  enum class Wait { Exited, TimedOut, Failed };
  virtual ~IChildProcess() = default;
  virtual Wait wait(int timeoutMs) = 0;
  // Windows-shaped exit code, valid after wait() answered Exited: a crash
  // arrives as its exception code, an exit(-1) as 0xFFFFFFFF.
  virtual std::uint32_t exitCode() const = 0;
  // Ends the child and everything it started and reaps it, waiting a bounded time for that; its
  // exit code becomes `exitCode`. False when it could not be ended (not ours to signal, for an
  // elevated child) or had not gone when the wait ran out: it may then still run.
  virtual bool terminate(std::uint32_t exitCode) = 0;
  virtual std::int64_t id() const = 0;
};

struct StartResult {
  std::unique_ptr<IChildProcess> process;  // null when it could not start
  int systemError = 0;
};

// Held while it lives; the process ending releases it too.
class INamedMutex {
 public:
  virtual ~INamedMutex() = default;
};

struct CreateMutexResult {
  enum class Status { Created, AlreadyExists, Failed };
  Status status = Status::Failed;
  std::unique_ptr<INamedMutex> mutex;  // set when Created
  int systemError = 0;
  std::string error;  // why it Failed, one line
};

// A hidden window other processes of the same user find by title and send
// messages to. The handler runs on the thread that created it (an event loop must run there).
class IMessageWindow {
 public:
  virtual ~IMessageWindow() = default;
};

enum class SendResult { Delivered, NoWindow, TimedOut, Failed };

// How a child is started beyond its program and arguments.
struct StartOptions {
  // The child's working folder; empty: ours. One that cannot be entered fails the start.
  std::string workingDirectory;
  // Changes to the environment the child inherits from us, in order: a value sets the
  // variable, std::nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

// Set to "1" in the environment of a child a machine profile starts elevated (there is no
// elevation tool on a simulated machine); a process that carries it counts as elevated there.
inline constexpr char kSimulatedElevationVariable[] = "LUMO_SIMULATED_ELEVATION";

class IProcesses {
 public:
  virtual ~IProcesses() = default;

  // Starts `program` with `arguments` (never through a shell), hidden, with
  // this process's environment and folder, in a process group of its own.
  // `program` must be an absolute path: no search path is consulted. The child
  // is ours: if this process ends first (terminateCurrentProcess), the child
  // and everything it started end with it.
  // It ends even when we are killed outright: it gets SIGKILL the moment we are gone.
  virtual StartResult start(const std::string& program, const std::vector<std::string>& arguments,
                            const StartOptions& options) = 0;
  StartResult start(const std::string& program, const std::vector<std::string>& arguments) {
    return start(program, arguments, StartOptions{});
  }
  // The same start for a program that may outlive us (the host application).
  virtual StartResult startDetached(const std::string& program, const std::vector<std::string>& arguments,
                                    const StartOptions& options) = 0;
  StartResult startDetached(const std::string& program, const std::vector<std::string>& arguments) {
    return startDetached(program, arguments, StartOptions{});
  }
  // The shell's start: "open", or "runas" through the system's elevation tool; the child may
  // outlive us (an installer). The
  // elevated child gets the variables that choose the machine, the per-user folders and
  // the service addresses even where the tool clears the environment. The working folder
  // holds for the program itself, also behind the elevation tool.
  virtual StartResult shellExecute(const std::string& program, const std::vector<std::string>& arguments,
                                   bool elevated, const StartOptions& options) = 0;
  StartResult shellExecute(const std::string& program, const std::vector<std::string>& arguments, bool elevated) {
    return shellExecute(program, arguments, elevated, StartOptions{});
  }
  // Starts a program that may outlive us at the level of the user's own session, also when
  // we run elevated: run as root by a user (sudo, pkexec), the child runs as that user, with
  // that user's groups, home and name. Not elevated: a plain detached start. No process and
  // an error when it could not start, or may not (a simulated machine whose shell runs
  // elevated while we do not).
  virtual StartResult startUnelevated(const std::string& program, const std::vector<std::string>& arguments) = 0;

  virtual CreateMutexResult createNamedMutex(const std::string& name) = 0;
  virtual bool namedMutexExists(const std::string& name) = 0;

  virtual std::unique_ptr<IMessageWindow> createMessageWindow(const std::string& title,
                                                              std::function<void(unsigned message)> onMessage,
                                                              std::string* error) = 0;
  virtual bool messageWindowExists(const std::string& title) = 0;
  // Returns once the window's handler has run; a handler that ends its process counts as
  // run only when that process has gone. All within timeoutMs.
  virtual SendResult sendMessage(const std::string& title, unsigned message, int timeoutMs) = 0;

  // Keeps a crashing process from showing any dialog, so its parent just sees the crash code.
  virtual void suppressCrashDialogs() = 0;

  // Ends this process at once: no static destructors, no exit handlers.
  [[noreturn]] virtual void terminateCurrentProcess(std::uint32_t exitCode) = 0;
};

namespace host {
std::unique_ptr<IProcesses> makeHostProcesses();
// The user who elevated this process (sudo, pkexec) when we run as root for them; 0 for the
// user id when there is none.
struct ElevatingUser {
  unsigned uid = 0;
  unsigned gid = 0;
};
ElevatingUser elevatingUser();
// Wait status of a child as a Windows-shaped exit code.
std::uint32_t exitCodeFromWaitStatus(int waitStatus);
// The elevation tool's argument vector for `program`: the tool starts it with a fresh
// environment, so ours travels in it by name through `env` (no shell). Empty when the
// program cannot be passed that way (not absolute, or `env` would read it as a variable).
// With a working folder, `env` enters it before it starts the program.
std::vector<std::string> elevatedArguments(const std::string& envProgram, const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           const std::string& workingDirectory = {});
// The folder of our locks and message sockets when it is private to this user (a real
// folder, ours, mode 0700). Empty, with `error` saying why, when it is not.
std::string privateRuntimeFolder(std::string* error);
}  // namespace host

namespace profile {
// Real processes with simulated elevation (kSimulatedElevationVariable); the profile's
// os "shell_elevated" gives the level of the user's shell.
std::unique_ptr<IProcesses> makeProfileProcesses(const MachineProfile& machine);
}  // namespace profile

// "a b \"c d\"" -> {"a", "b", "c d"}, with the Windows rules for quotes and backslashes.
std::vector<std::string> splitCommandLine(const std::string& commandLine);
// The reverse: quotes an argument only where the rules need it.
std::string joinCommandLine(const std::vector<std::string>& arguments);

// Platform file name of an executable of the host installation ("kxdaemon").
std::string executableFileName(const std::string& baseName);

}  // namespace platform
