#include "platform/ProcessList.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

EndedProcesses endProcessesNamed(IProcessList& list, const std::string& executableName, std::uint32_t exitCode) {
  EndedProcesses result;
  const ProcessSnapshot snapshot = list.snapshot();
  if (!snapshot.taken) {
    result.listed = false;
    result.systemError = snapshot.systemError;
    return result;
  }
  const std::int64_t self = getpid();
  for (const RunningProcess& process : snapshot.processes) {
    if (process.id == self || !sameIgnoringCase(process.executableName, executableName)) continue;
    const EndProcessResult end = list.endProcess(process.id, exitCode);
    if (end.ended) {
      result.ended.push_back(process.id);
    } else {
      result.failed.push_back({process.id, end.systemError});
    }
  }
  return result;
}

}  // namespace platform
