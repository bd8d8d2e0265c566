#pragma once

// One measured run of a child program for the benches that compare against a
// peer tool: spawn to exit, its standard output, and its peak memory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// Peak resident memory (KiB) of a process ("self" or a pid), or -1.
inline long vmHwmKb(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

struct ChildRun {
  bool started = false;
  std::string error;  // why it did not start
  int status = 0;     // as waitpid gives it
  double seconds = 0;
  double cpuSeconds = 0;
  long sampledPeakKb = -1;  // the child's VmHWM, sampled while it ran
  long maxRssKb = -1;       // wait4's figure: also covers the child's own waited-for children
  std::string output;       // its standard output, a line or two

  bool succeeded() const { return started && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Starts `args` (searched on PATH), samples its peak memory every `sampleMs`
// until it ends, and times it from spawn to exit.
inline ChildRun runChild(const std::vector<std::string>& args, int sampleMs) {
  ChildRun run;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    run.error = "pipe failed";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    run.error = "cannot start " + args[0] + ": " + std::strerror(spawned);
    return run;
  }
  run.started = true;
  // The output is short: it waits in the pipe until the child has ended.
  const std::string pidText = std::to_string(pid);
  rusage usage{};
  while (true) {
    const pid_t done = ::wait4(pid, &run.status, WNOHANG, &usage);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    run.sampledPeakKb = std::max(run.sampledPeakKb, vmHwmKb(pidText));
    std::this_thread::sleep_for(std::chrono::milliseconds(sampleMs));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  run.cpuSeconds = cpu(usage.ru_utime) + cpu(usage.ru_stime);
  run.maxRssKb = usage.ru_maxrss;
  return run;
}

}  // namespace bench
