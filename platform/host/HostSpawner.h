#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::host {

struct SpawnRequest {
  std::string program;                   // absolute
  std::vector<std::string> arguments;    // after the program's own name
  std::vector<std::string> environment;  // "NAME=value", the child's whole environment
  std::string workingDirectory;          // empty: ours
  // The child gets SIGKILL when this process ends, however it ends.
  bool endsWithUs = false;
  // Run as another user (root only): supplementary groups, group, then user.
  bool switchUser = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

struct Spawned {
  pid_t pid = -1;  // -1: nothing runs
  int error = 0;   // errno of the step that failed, in the child or here
};

// Forks and execs in a process group of its own, stdin on /dev/null, no descriptor but the
// standard streams inherited, default signal handling. Every fork happens on one thread that
// lives as long as the process: a parent-death signal follows the thread that forked, and the
// threads that ask come and go.
Spawned spawnProcess(const SpawnRequest& request);

}  // namespace platform::host
