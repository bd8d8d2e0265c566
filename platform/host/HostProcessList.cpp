#include "platform/host/HostProcessList.h"

#include <dirent.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/Processes.h"

namespace platform::host {

namespace {

// A SIGKILLed process is gone in milliseconds; one still there after this is stuck in the kernel.
constexpr int kEndWaitMs = 2000;

std::string procPath(std::int64_t id, const char* leaf) { return "/proc/" + std::to_string(id) + "/" + leaf; }

// Ours, or, when we run elevated for a user, that user's too: the host application runs at the
// user's level and an elevated reset must be able to close it.
bool ownedByUs(std::int64_t id) {
  struct stat status {};
  if (stat(("/proc/" + std::to_string(id)).c_str(), &status) != 0) return false;
  if (status.st_uid == geteuid()) return true;
  static const unsigned elevatingUid = geteuid() == 0 ? elevatingUser().uid : 0;
  return elevatingUid != 0 && status.st_uid == elevatingUid;
}

// The executable's file name; empty for kernel threads and processes we may not look into.
std::string executableName(std::int64_t id) {
  char target[PATH_MAX];
  const ssize_t n = readlink(procPath(id, "exe").c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  std::string path(target, static_cast<std::size_t>(n));
  const std::string deleted = " (deleted)";  // replaced on disk while it runs: still that program
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gone, or a zombie that runs no more code.
bool endedByProcessTable(std::int64_t id) {
  char line[512] = {};
  FILE* stat = std::fopen(procPath(id, "stat").c_str(), "r");
  if (!stat) return true;
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* close = read ? std::strrchr(line, ')') : nullptr;
  return close && (close[2] == 'Z' || close[2] == 'X');
}

class HostProcessList final : public IProcessList {
 public:
  explicit HostProcessList(std::function<bool(std::int64_t)> belongs) : belongs_(std::move(belongs)) {}

  ProcessSnapshot snapshot() override {
    ProcessSnapshot snapshot;
    DIR* proc = opendir("/proc");
    if (!proc) {
      snapshot.taken = false;
      snapshot.systemError = errno;
      return snapshot;
    }
    while (const dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const long long id = std::strtoll(entry->d_name, &end, 10);
      if (id <= 0 || *end != '\0' || !mayReach(id)) continue;
      std::string name = executableName(id);
      if (name.empty()) continue;
      snapshot.processes.push_back({id, std::move(name)});
    }
    closedir(proc);
    const std::lock_guard<std::mutex> lock(mutex_);
    listedNames_.clear();
    for (const RunningProcess& p : snapshot.processes) listedNames_[p.id] = p.executableName;
    return snapshot;
  }

  EndProcessResult endProcess(std::int64_t id, std::uint32_t) override {
    EndProcessResult result;
    if (id <= 0 || id > INT_MAX) {
      result.systemError = EINVAL;
      return result;
    }
    // Held from the check to the signal, so a number reused in between is never hit.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
    if (pidfd < 0 && errno == ESRCH) {
      result.systemError = ESRCH;
      return result;
    }
    if (!mayReach(id)) {
      if (pidfd >= 0) close(pidfd);
      result.systemError = EPERM;
      return result;
    }
    // A process of the last snapshot that ended since, its number now another program's.
    if (!stillTheListedProgram(id)) {
      if (pidfd >= 0) close(pidfd);
      result.systemError = ESRCH;
      return result;
    }
    const bool signalled = pidfd >= 0 ? syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0
                                      : kill(static_cast<pid_t>(id), SIGKILL) == 0;
    if (!signalled) {
      result.systemError = errno;
      if (pidfd >= 0) close(pidfd);
      return result;
    }
    result.ended = waitForEnd(id, pidfd);
    if (!result.ended) result.systemError = ETIMEDOUT;
    if (pidfd >= 0) close(pidfd);
    return result;
  }

 private:
  bool mayReach(std::int64_t id) const { return ownedByUs(id) && (!belongs_ || belongs_(id)); }

  bool stillTheListedProgram(std::int64_t id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto listed = listedNames_.find(id);
    return listed == listedNames_.end() || executableName(id) == listed->second;
  }

  static bool waitForEnd(std::int64_t id, int pidfd) {
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      int ready;
      while ((ready = poll(&p, 1, kEndWaitMs)) < 0 && errno == EINTR) {
      }
      return ready > 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndWaitMs);
    while (!endedByProcessTable(id)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::function<bool(std::int64_t)> belongs_;
  std::mutex mutex_;
  std::unordered_map<std::int64_t, std::string> listedNames_;  // of the last snapshot
};

}  // namespace

std::unique_ptr<IProcessList> makeHostProcessList(std::function<bool(std::int64_t)> belongs) {
  return std::make_unique<HostProcessList>(std::move(belongs));
}

std::unique_ptr<IProcessList> makeHostProcessList() { return makeHostProcessList(nullptr); }

}  // namespace platform::host
