#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Processes.h"
#include "platform/UserFolders.h"
#include "platform/host/HostEnvironment.h"
#include "platform/host/HostSpawner.h"

extern char** environ;

namespace platform::host {

namespace {

// Names from other parts of the program become file names: keep them to a safe alphabet.
std::string safeFileName(const std::string& name) {
  std::string out;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '{' ||
                    c == '}' || c == '-' || c == '_';
    out += ok ? c : '_';
  }
  return out.empty() ? std::string("_") : out;
}

// Empty, with `error` set, when the runtime folder is not private to this user.
std::string runtimePath(const std::string& name, const char* suffix, std::string* error = nullptr) {
  std::string refusal;
  const std::string folder = privateRuntimeFolder(&refusal);
  if (folder.empty()) {
    if (error) *error = refusal;
    return {};
  }
  return folder + "/" + safeFileName(name) + suffix;
}

// A SIGKILLed process is gone in milliseconds; one still there after this is stuck in the kernel.
constexpr int kEndWaitMs = 2000;

// Children that end with us: each leads its own group, which goes when we end first.
std::mutex g_ownedMutex;
std::set<pid_t> g_ownedChildren;

void own(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_ownedMutex);
  g_ownedChildren.insert(pid);
}

void disown(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_ownedMutex);
  g_ownedChildren.erase(pid);
}

void endOwnedChildren() {
  std::lock_guard<std::mutex> lock(g_ownedMutex);
  for (const pid_t pid : g_ownedChildren) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  g_ownedChildren.clear();
}

class HostChildProcess final : public IChildProcess {
 public:
  HostChildProcess(pid_t pid, bool owned) : pid_(pid), owned_(owned) {
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (owned_) own(pid_);
  }
  ~HostChildProcess() override {
    // One that has already ended is reaped now; one still running stays ours to end.
    if (!reaped_ && waitpid(pid_, nullptr, WNOHANG) == pid_) markReaped();
    if (pidfd_ >= 0) close(pidfd_);
  }

  Wait wait(int timeoutMs) override {
    if (reaped_) return Wait::Exited;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        markReaped();
        exitCode_ = exitCodeFromWaitStatus(status);
        return Wait::Exited;
      }
      if (r < 0 && errno != EINTR) return Wait::Failed;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return Wait::TimedOut;
      if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 5)));
      }
    }
  }

  std::uint32_t exitCode() const override { return exitCode_; }

  bool terminate(std::uint32_t exitCode) override {
    if (reaped_) return true;
    // The child leads its own group: its own children go too.
    const bool groupSignalled = kill(-pid_, SIGKILL) == 0;
    const int groupError = errno;
    const bool childSignalled = kill(pid_, SIGKILL) == 0;
    const int childError = errno;
    // EPERM: an elevated child is not ours to signal; waiting for it could take forever.
    if (!groupSignalled && !childSignalled && (groupError == EPERM || childError == EPERM)) return false;
    switch (wait(kEndWaitMs)) {
      case Wait::Exited: break;
      case Wait::TimedOut: return false;
      case Wait::Failed: markReaped(); break;  // reaped elsewhere: nothing is left of it
    }
    exitCode_ = exitCode;
    return true;
  }

  std::int64_t id() const override { return pid_; }

 private:
  void markReaped() {
    reaped_ = true;
    if (owned_) disown(pid_);
  }

  pid_t pid_;
  bool owned_;
  int pidfd_ = -1;
  bool reaped_ = false;
  std::uint32_t exitCode_ = 0;
};

// Our environment as the child gets it, with the start's changes made.
std::vector<std::string> childEnvironment(const StartOptions& options) {
  // The bus switched off for our own sake is not the child's business: it gets the variable
  // as it was (unset), and a probe of ours switches it off again for itself.
  const bool dropBusAddress = sessionBusSwitchedOff().load();
  const std::string switchedOff = std::string("DBUS_SESSION_BUS_ADDRESS=") + kNoSessionBus;
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    if (dropBusAddress && switchedOff == *entry) continue;
    environment.emplace_back(*entry);
  }
  for (const auto& [name, value] : options.environment) {
    const std::string prefix = name + "=";
    std::erase_if(environment, [&](const std::string& e) { return e.compare(0, prefix.size(), prefix) == 0; });
    if (value) environment.push_back(prefix + *value);
  }
  return environment;
}

StartResult spawn(SpawnRequest request, const StartOptions& options, bool owned) {
  StartResult result;
  // A bare name would be looked up nowhere we control.
  if (request.program.empty() || request.program.front() != '/') {
    result.systemError = EINVAL;
    return result;
  }
  request.environment = childEnvironment(options);
  request.workingDirectory = options.workingDirectory;
  request.endsWithUs = owned;
  const Spawned spawned = spawnProcess(request);
  if (spawned.pid < 0) {
    result.systemError = spawned.error;
    return result;
  }
  result.process = std::make_unique<HostChildProcess>(spawned.pid, owned);
  return result;
}

StartResult spawn(const std::string& program, const std::vector<std::string>& arguments, const StartOptions& options,
                  bool owned) {
  SpawnRequest request;
  request.program = program;
  request.arguments = arguments;
  return spawn(std::move(request), options, owned);
}

// A number from the environment that names a user or group; nothing when it is not one.
std::optional<unsigned> idVariable(const char* name) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-' || value > 0xFFFFFFFEul) return std::nullopt;
  return static_cast<unsigned>(value);
}

// The variables that tell a program it runs elevated, or for whom.
const char* const kElevationVariables[] = {"SUDO_UID", "SUDO_GID", "SUDO_USER", "SUDO_COMMAND", "SUDO_HOME",
                                           "PKEXEC_UID"};

// System tools at their fixed places, never from the search path.
std::string systemTool(const char* name) {
  for (const char* folder : {"/usr/bin/", "/bin/"}) {
    const std::string candidate = std::string(folder) + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Only what an elevated child (a driver installer, the host in its INF-install role) needs to
// see the same machine and folders as we do; none of them reaches a service. The child checks
// both again before it takes them (ElevatedEnvironment.h).
const char* const kForwardedVariables[] = {
    "LUMO_MACHINE_PROFILE",
    "LUMO_HOME",
};

// Opens a lock file in the private runtime folder; never through a link, never blocking on
// something that is not a plain file of ours.
int openLockFile(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

class HostNamedMutex final : public INamedMutex {
 public:
  explicit HostNamedMutex(int fd) : fd_(fd) {}
  ~HostNamedMutex() override { close(fd_); }

 private:
  int fd_;
};

flock wholeFile(short type) {
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

bool peerCredentials(const QLocalSocket& socket, ucred* credentials) {
  socklen_t length = sizeof *credentials;
  return getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, credentials, &length) == 0;
}

bool peerIsSameUser(QLocalSocket* socket) {
  ucred credentials{};
  return peerCredentials(*socket, &credentials) && credentials.uid == geteuid();
}

// Watches one process for its end (a zombie counts: it runs no more code). Taken before the
// message goes out, so a pid reused after the receiver's end is never mistaken for it.
class ProcessEndWatch {
 public:
  explicit ProcessEndWatch(pid_t pid) : pid_(pid) {
    if (pid_ <= 0) return;
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0 && errno == ESRCH) gone_ = true;
  }
  ~ProcessEndWatch() {
    if (pidfd_ >= 0) close(pidfd_);
  }
  ProcessEndWatch(const ProcessEndWatch&) = delete;
  ProcessEndWatch& operator=(const ProcessEndWatch&) = delete;

  bool waitForEnd(int timeoutMs) {
    if (gone_) return true;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      int ready = 0;
      while ((ready = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
      }
      return ready > 0;
    }
    // No process descriptors here (an old kernel, a filter): look at the process table.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (endedByProcessTable()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  bool endedByProcessTable() const {
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
    if (!stat) return true;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // "pid (name) S ...": the state follows the last ')' of the name.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close && (close[2] == 'Z' || close[2] == 'X');
  }

  pid_t pid_;
  int pidfd_ = -1;
  bool gone_ = false;
};

class HostMessageWindow final : public IMessageWindow {
 public:
  HostMessageWindow(std::function<void(unsigned)> onMessage) : onMessage_(std::move(onMessage)) {}
  ~HostMessageWindow() override {
    server_.close();
  }

  bool listen(const QString& path, std::string* error) {
    // A socket file left by a process that died is harmless; one with a live
    // owner is not ours to take (listening would replace it).
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(200)) {
      if (error) *error = "another window with this title exists";
      return false;
    }
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path)) {
      if (error) *error = server_.errorString().toStdString();
      return false;
    }
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { accept(); });
    return true;
  }

 private:
  void accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      if (!peerIsSameUser(socket)) {
        socket->abort();
        continue;
      }
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] { readFrom(socket); });
      if (socket->bytesAvailable() > 0) readFrom(socket);
    }
  }

  void readFrom(QLocalSocket* socket) {
    while (socket->canReadLine()) {
      const QByteArray line = socket->readLine(64).trimmed();
      bool ok = false;
      const unsigned message = line.toUInt(&ok);
      if (!ok) {
        socket->abort();
        return;
      }
      // Answered after the handler, so the sender knows it has run; a handler that ends the
      // process answers by closing the connection.
      const QPointer<QLocalSocket> alive(socket);
      onMessage_(message);
      if (!alive) return;
      socket->write("ok\n");
      socket->flush();
    }
    if (socket->bytesAvailable() > 64) socket->abort();  // no line this long is ever sent
  }

  std::function<void(unsigned)> onMessage_;
  QLocalServer server_;
};

class HostProcesses final : public IProcesses {
 public:
  StartResult start(const std::string& program, const std::vector<std::string>& arguments,
                    const StartOptions& options) override {
    return spawn(program, arguments, options, true);
  }

  StartResult startDetached(const std::string& program, const std::vector<std::string>& arguments,
                            const StartOptions& options) override {
    return spawn(program, arguments, options, false);
  }

  StartResult shellExecute(const std::string& program, const std::vector<std::string>& arguments, bool elevated,
                           const StartOptions& options) override {
    if (!elevated || geteuid() == 0) return spawn(program, arguments, options, false);
    StartResult result;
    const std::string elevator = systemTool("pkexec");
    const std::string env = systemTool("env");
    if (elevator.empty() || env.empty()) {
      result.systemError = ENOENT;
      return result;
    }
    const std::vector<std::string> elevatorArguments =
        elevatedArguments(env, program, arguments, options.workingDirectory);
    if (elevatorArguments.empty()) {
      result.systemError = EINVAL;
      return result;
    }
    return spawn(elevator, elevatorArguments, options, false);
  }

  StartResult startUnelevated(const std::string& program, const std::vector<std::string>& arguments) override {
    const ElevatingUser user = elevatingUser();
    if (user.uid == 0) return spawn(program, arguments, {}, false);
    StartResult result;
    SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    request.switchUser = true;
    request.uid = user.uid;
    request.gid = user.gid;
    StartOptions options;
    for (const char* name : kElevationVariables) options.environment.emplace_back(name, std::nullopt);
    // The user's groups (video, render) are what lets the host reach the graphics devices.
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(user.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
      int count = 64;
      std::vector<gid_t> groups(count);
      if (getgrouplist(found->pw_name, user.gid, groups.data(), &count) < 0) {
        groups.resize(count);
        if (getgrouplist(found->pw_name, user.gid, groups.data(), &count) < 0) count = 0;
      }
      groups.resize(std::max(count, 0));
      request.groups = groups;
      options.environment.emplace_back("HOME", found->pw_dir);
      options.environment.emplace_back("USER", found->pw_name);
      options.environment.emplace_back("LOGNAME", found->pw_name);
    }
    if (request.groups.empty()) request.groups.push_back(user.gid);
    return spawn(std::move(request), options, false);
  }

  CreateMutexResult createNamedMutex(const std::string& name) override {
    CreateMutexResult result;
    const std::string path = runtimePath(name, ".lock", &result.error);
    if (path.empty()) {
      result.systemError = EPERM;
      return result;
    }
    const int fd = openLockFile(path, O_RDWR | O_CREAT);
    if (fd < 0) {
      result.systemError = errno;
      result.error = "cannot open lock file " + path + ": " + std::strerror(result.systemError);
      return result;
    }
    flock lock = wholeFile(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int error = errno;
      close(fd);
      if (error == EAGAIN || error == EACCES) {
        result.status = CreateMutexResult::Status::AlreadyExists;
      } else {
        result.systemError = error;
        result.error = "cannot lock " + path + ": " + std::strerror(error);
      }
      return result;
    }
    result.status = CreateMutexResult::Status::Created;
    result.mutex = std::make_unique<HostNamedMutex>(fd);
    return result;
  }

  bool namedMutexExists(const std::string& name) override {
    const std::string path = runtimePath(name, ".lock");
    if (path.empty()) return false;
    const int fd = openLockFile(path, O_RDONLY);
    if (fd < 0) return false;
    // Asks whether a lock could be placed without taking one, so the test never disturbs the owner.
    flock lock = wholeFile(F_WRLCK);
    const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return held;
  }

  std::unique_ptr<IMessageWindow> createMessageWindow(const std::string& title,
                                                      std::function<void(unsigned)> onMessage,
                                                      std::string* error) override {
    const std::string path = runtimePath(title, ".sock", error);
    if (path.empty()) return nullptr;
    auto window = std::make_unique<HostMessageWindow>(std::move(onMessage));
    if (!window->listen(QString::fromStdString(path), error)) return nullptr;
    return window;
  }

  bool messageWindowExists(const std::string& title) override {
    const std::string path = runtimePath(title, ".sock");
    if (path.empty()) return false;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    return socket.waitForConnected(500);
  }

  SendResult sendMessage(const std::string& title, unsigned message, int timeoutMs) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
      return static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
    };
    const std::string path = runtimePath(title, ".sock");
    if (path.empty()) return SendResult::Failed;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(left())) return SendResult::NoWindow;
    ucred receiver{};
    if (!peerCredentials(socket, &receiver) || receiver.pid == getpid()) receiver.pid = 0;
    ProcessEndWatch receiverEnd(receiver.pid);
    socket.write(QByteArray::number(message) + "\n");
    if (!socket.waitForBytesWritten(left())) return SendResult::Failed;
    // The window answers once its handler has run. A handler that ends its process closes the
    // connection instead; the message has been handled only when that process is gone, since
    // it may still be writing files on its way out.
    const auto receiverEnded = [&] {
      if (receiver.pid <= 0) return SendResult::Delivered;
      return receiverEnd.waitForEnd(left()) ? SendResult::Delivered : SendResult::TimedOut;
    };
    while (left() > 0) {
      if (socket.canReadLine()) return SendResult::Delivered;
      if (socket.state() == QLocalSocket::UnconnectedState) return receiverEnded();
      if (!socket.waitForReadyRead(left()) && socket.state() == QLocalSocket::UnconnectedState)
        return socket.canReadLine() ? SendResult::Delivered : receiverEnded();
    }
    return socket.canReadLine() ? SendResult::Delivered : SendResult::TimedOut;
  }

  // No crash dialogs exist here: a crash always ends the process with its signal.
  void suppressCrashDialogs() override {}

  [[noreturn]] void terminateCurrentProcess(std::uint32_t exitCode) override {
    endOwnedChildren();
    std::fflush(nullptr);  // only what the C library still buffers for our own streams
    _exit(static_cast<int>(exitCode));
  }
};

}  // namespace

std::uint32_t exitCodeFromWaitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    const int code = WEXITSTATUS(waitStatus);
    // Only eight bits survive here; 255 is how an exit(-1) arrives.
    return code == 255 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(code);
  }
  if (WIFSIGNALED(waitStatus)) {
    switch (WTERMSIG(waitStatus)) {
      case SIGSEGV:
      case SIGBUS: return 0xC0000005u;
      case SIGILL: return 0xC000001Du;
      case SIGFPE: return 0xC0000094u;
      case SIGABRT: return 3u;
      default: return 0xC0000000u + static_cast<std::uint32_t>(WTERMSIG(waitStatus));
    }
  }
  return 0xFFFFFFFFu;
}

std::vector<std::string> elevatedArguments(const std::string& envProgram, const std::string& program,
                                           const std::vector<std::string>& arguments,
                                           const std::string& workingDirectory) {
  // env takes every leading word with a '=' for a variable, the program included.
  if (program.empty() || program.front() != '/' || program.find('=') != std::string::npos) return {};
  std::vector<std::string> result{envProgram};
  // The elevation tool starts its program in a folder of its choosing.
  if (!workingDirectory.empty()) result.push_back("--chdir=" + workingDirectory);
  for (const char* name : kForwardedVariables) {
    const char* value = std::getenv(name);
    if (value) result.push_back(std::string(name) + "=" + value);
  }
  result.push_back(program);
  result.insert(result.end(), arguments.begin(), arguments.end());
  return result;
}

std::string privateRuntimeFolder(std::string* error) {
  const std::string folder = userFolder(UserFolder::Runtime).toStdString();
  struct stat status {};
  std::string why;
  if (lstat(folder.c_str(), &status) != 0) {
    why = std::strerror(errno);
  } else if (S_ISLNK(status.st_mode)) {
    why = "it is a symbolic link";
  } else if (!S_ISDIR(status.st_mode)) {
    why = "it is not a folder";
  } else if (status.st_uid != geteuid()) {
    why = "it belongs to user " + std::to_string(status.st_uid) + ", not " + std::to_string(geteuid());
  } else if ((status.st_mode & 0777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    why = std::string("its mode is ") + mode + ", not 0700";
  } else {
    return folder;
  }
  if (error) *error = "runtime folder " + folder + " refused: " + why + "; no lock or message window can be used";
  return {};
}

ElevatingUser elevatingUser() {
  ElevatingUser user;
  if (geteuid() != 0) return user;
  if (const auto uid = idVariable("SUDO_UID")) {
    user.uid = *uid;
    if (const auto gid = idVariable("SUDO_GID")) {
      user.gid = *gid;
      return user;
    }
  } else if (const auto pkexecUid = idVariable("PKEXEC_UID")) {
    user.uid = *pkexecUid;
  } else {
    return user;
  }
  // No group given: the user's own.
  passwd entry {};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(user.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    user.gid = found->pw_gid;
  } else {
    user.gid = user.uid;
  }
  return user;
}

std::unique_ptr<IProcesses> makeHostProcesses() { return std::make_unique<HostProcesses>(); }

}  // namespace platform::host
