#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Processes.h"
#include "platform/UserFolders.h"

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

std::string runtimePath(const std::string& name, const char* suffix) {
  return QDir(userFolder(UserFolder::Runtime)).filePath(QString::fromStdString(safeFileName(name) + suffix)).toStdString();
}

class HostChildProcess final : public IChildProcess {
 public:
  explicit HostChildProcess(pid_t pid) : pid_(pid) {
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  }
  ~HostChildProcess() override {
    if (pidfd_ >= 0) close(pidfd_);
  }

  Wait wait(int timeoutMs) override {
    if (reaped_) return Wait::Exited;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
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

  void terminate(std::uint32_t exitCode) override {
    if (reaped_) return;
    kill(-pid_, SIGKILL);  // the child leads its own group: its own children go too
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    exitCode_ = exitCode;
  }

  std::int64_t id() const override { return pid_; }

 private:
  pid_t pid_;
  int pidfd_ = -1;
  bool reaped_ = false;
  std::uint32_t exitCode_ = 0;
};

StartResult spawn(const std::string& program, const std::vector<std::string>& arguments, bool searchPath) {
  StartResult result;
  std::vector<std::string> argv0{program};
  argv0.insert(argv0.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv0) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Standard streams only: the child inherits no other handle of ours.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = -1;
  const int error = searchPath ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                               : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    result.systemError = error;
    return result;
  }
  result.process = std::make_unique<HostChildProcess>(pid);
  return result;
}

std::string findInPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= all.size()) {
    const std::size_t end = all.find(':', start);
    const std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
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

bool peerIsSameUser(QLocalSocket* socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    return false;
  return credentials.uid == geteuid();
}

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
      socket->write("ok\n");
      socket->flush();
      onMessage_(message);
    }
    if (socket->bytesAvailable() > 64) socket->abort();  // no line this long is ever sent
  }

  std::function<void(unsigned)> onMessage_;
  QLocalServer server_;
};

class HostProcesses final : public IProcesses {
 public:
  StartResult start(const std::string& program, const std::vector<std::string>& arguments) override {
    return spawn(program, arguments, false);
  }

  StartResult shellExecute(const std::string& program, const std::vector<std::string>& arguments,
                           bool elevated) override {
    if (!elevated || geteuid() == 0) return spawn(program, arguments, program.find('/') == std::string::npos);
    const std::string elevator = findInPath("pkexec");
    if (elevator.empty()) {
      StartResult result;
      result.systemError = ENOENT;
      return result;
    }
    std::vector<std::string> withProgram{program};
    withProgram.insert(withProgram.end(), arguments.begin(), arguments.end());
    return spawn(elevator, withProgram, false);
  }

  CreateMutexResult createNamedMutex(const std::string& name) override {
    CreateMutexResult result;
    const std::string path = runtimePath(name, ".lock");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      result.systemError = errno;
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
      }
      return result;
    }
    result.status = CreateMutexResult::Status::Created;
    result.mutex = std::make_unique<HostNamedMutex>(fd);
    return result;
  }

  bool namedMutexExists(const std::string& name) override {
    const std::string path = runtimePath(name, ".lock");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
    auto window = std::make_unique<HostMessageWindow>(std::move(onMessage));
    if (!window->listen(QString::fromStdString(runtimePath(title, ".sock")), error)) return nullptr;
    return window;
  }

  bool messageWindowExists(const std::string& title) override {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(runtimePath(title, ".sock")));
    return socket.waitForConnected(500);
  }

  SendResult sendMessage(const std::string& title, unsigned message, int timeoutMs) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto left = [&] {
      return static_cast<int>(std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
    };
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(runtimePath(title, ".sock")));
    if (!socket.waitForConnected(left())) return SendResult::NoWindow;
    socket.write(QByteArray::number(message) + "\n");
    if (!socket.waitForBytesWritten(left())) return SendResult::Failed;
    // Delivered once the window acknowledges it, or goes away because of it.
    while (left() > 0) {
      if (socket.canReadLine()) return SendResult::Delivered;
      if (socket.state() == QLocalSocket::UnconnectedState) return SendResult::Delivered;
      if (!socket.waitForReadyRead(left()) && socket.state() == QLocalSocket::UnconnectedState)
        return SendResult::Delivered;
    }
    return socket.canReadLine() ? SendResult::Delivered : SendResult::TimedOut;
  }

  // No crash dialogs exist here: a crash always ends the process with its signal.
  void suppressCrashDialogs() override {}

  [[noreturn]] void terminateCurrentProcess(std::uint32_t exitCode) override {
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

std::unique_ptr<IProcesses> makeHostProcesses() { return std::make_unique<HostProcesses>(); }

}  // namespace platform::host
