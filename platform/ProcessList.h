#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One running process as a process snapshot shows it.
struct RunningProcess {
  std::int64_t id = 0;
  std::string executableName;  // file name of its executable, no folder: "Zendra"
};

struct ProcessSnapshot {
  bool taken = true;  // false: the system gave no list
  int systemError = 0;
  std::vector<RunningProcess> processes;
};

struct EndProcessResult {
  bool ended = false;
  int systemError = 0;  // why it was not ended
};

// The running processes this program may see and end: those of its own user (on a machine
// profile, only those of the same simulated machine).
class IProcessList {
 public:
  virtual ~IProcessList() = default;
  virtual ProcessSnapshot snapshot() = 0;
  // Ends the process at once and waits a bounded time for it to be gone. The exit code is what
  // the caller asks for; a process ended from outside here carries its signal instead.
  virtual EndProcessResult endProcess(std::int64_t id, std::uint32_t exitCode) = 0;
};

struct EndedProcesses {
  bool listed = true;  // false: no snapshot, nothing was ended
  int systemError = 0;
  std::vector<std::int64_t> ended;
  struct Failure {
    std::int64_t id = 0;
    int systemError = 0;
  };
  std::vector<Failure> failed;
};

// Ends every process whose executable name equals `executableName`, ignoring case, except
// this process itself.
EndedProcesses endProcessesNamed(IProcessList& list, const std::string& executableName, std::uint32_t exitCode);

namespace host {
std::unique_ptr<IProcessList> makeHostProcessList();
}
namespace profile {
// Processes are real, but a simulated machine reaches only those started for it: the ones whose
// environment carries the same LUMO_HOME as ours (or, like ours, none).
std::unique_ptr<IProcessList> makeProfileProcessList();
}

}  // namespace platform
