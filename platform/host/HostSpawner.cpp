#include "platform/host/HostSpawner.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::host {

namespace {

// Everything the child needs, laid out before the fork: after it only async-signal-safe
// calls may run.
struct Prepared {
  const SpawnRequest* request = nullptr;
  std::vector<char*> argv;
  std::vector<char*> envp;
  pid_t parent = 0;
  int descriptorLimit = 0;
};

[[noreturn]] void failInChild(int errorPipe, int error) {
  while (write(errorPipe, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

[[noreturn]] void runChild(const Prepared& p, int errorPipe) {
  const SpawnRequest& r = *p.request;
  setpgid(0, 0);

  // Our handlers go before the mask is lifted: none of them may run in the forked copy.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // No input; a child meant to outlive us keeps none of our output either, so whoever reads
  // our output to its end is not held up until that child ends.
  const int devNull = open("/dev/null", O_RDWR);
  if (devNull < 0) failInChild(errorPipe, errno);
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (stream != STDIN_FILENO && r.endsWithUs) break;
    if (devNull != stream && dup2(devNull, stream) < 0) failInChild(errorPipe, errno);
  }
  if (devNull > STDERR_FILENO) close(devNull);

  if (r.switchUser) {
    if (setgroups(r.groups.size(), r.groups.data()) != 0) failInChild(errorPipe, errno);
    if (setresgid(r.gid, r.gid, r.gid) != 0) failInChild(errorPipe, errno);
    if (setresuid(r.uid, r.uid, r.uid) != 0) failInChild(errorPipe, errno);
  }
  // After any change of user: a credential change clears the parent-death signal.
  if (r.endsWithUs) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failInChild(errorPipe, errno);
    // We may have ended between the fork and the line above: the signal would never come.
    if (getppid() != p.parent) _exit(127);
  }
  if (!r.workingDirectory.empty() && chdir(r.workingDirectory.c_str()) != 0) failInChild(errorPipe, errno);

  // Standard streams only: every other descriptor closes with the exec (the error pipe too).
  if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < p.descriptorLimit; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  execve(r.program.c_str(), p.argv.data(), p.envp.data());
  failInChild(errorPipe, errno);
}

Spawned forkAndExec(const SpawnRequest& request) {
  Prepared p;
  p.request = &request;
  p.argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const std::string& a : request.arguments) p.argv.push_back(const_cast<char*>(a.c_str()));
  p.argv.push_back(nullptr);
  for (const std::string& e : request.environment) p.envp.push_back(const_cast<char*>(e.c_str()));
  p.envp.push_back(nullptr);
  p.parent = getpid();
  const long limit = sysconf(_SC_OPEN_MAX);
  p.descriptorLimit = limit > 0 && limit < 65536 ? static_cast<int>(limit) : 65536;

  Spawned result;
  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    result.error = errno;
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(errorPipe[0]);
    runChild(p, errorPipe[1]);
  }
  const int forkError = errno;
  close(errorPipe[1]);
  if (pid < 0) {
    close(errorPipe[0]);
    result.error = forkError;
    return result;
  }
  // Nothing to read: the exec closed the pipe, so the program runs.
  int childError = 0;
  ssize_t n;
  while ((n = read(errorPipe[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  close(errorPipe[0]);
  if (n == 0) {
    result.pid = pid;
    return result;
  }
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  result.error = n == sizeof childError && childError != 0 ? childError : ECHILD;
  return result;
}

// The one thread that forks. Never ends, never destroyed: children it started stay tied to it.
class Spawner {
 public:
  Spawner() {
    std::thread([this] { run(); }).detach();
  }

  Spawned spawn(const SpawnRequest& request) {
    Job job;
    job.request = &request;
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.push_back(&job);
    wake_.notify_all();
    done_.wait(lock, [&] { return job.finished; });
    return job.answer;
  }

 private:
  struct Job {
    const SpawnRequest* request = nullptr;
    Spawned answer;
    bool finished = false;
  };

  void run() {
    // Signals meant for the process go to the other threads.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      const Spawned answer = forkAndExec(*job->request);
      lock.lock();
      job->answer = answer;
      job->finished = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> jobs_;
};

}  // namespace

Spawned spawnProcess(const SpawnRequest& request) {
  static Spawner* spawner = new Spawner;
  return spawner->spawn(request);
}

}  // namespace platform::host
