#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "platform/ProcessList.h"
#include "platform/host/HostProcessList.h"

namespace platform::profile {

namespace {

// LUMO_HOME as a process's environment carried it when it started; nothing when unreadable.
std::optional<std::optional<std::string>> homeOf(std::int64_t id) {
  std::ifstream in("/proc/" + std::to_string(id) + "/environ", std::ios::binary);
  if (!in) return std::nullopt;
  const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  const std::string prefix = "LUMO_HOME=";
  std::size_t at = 0;
  while (at < environment.size()) {
    std::size_t end = environment.find('\0', at);
    if (end == std::string::npos) end = environment.size();
    if (environment.compare(at, prefix.size(), prefix) == 0)
      return std::optional<std::string>(environment.substr(at + prefix.size(), end - at - prefix.size()));
    at = end + 1;
  }
  return std::optional<std::string>();
}

}  // namespace

std::unique_ptr<IProcessList> makeProfileProcessList() {
  return host::makeHostProcessList([](std::int64_t id) {
    const char* ours = std::getenv("LUMO_HOME");
    const auto theirs = homeOf(id);
    if (!theirs) return false;
    return ours ? *theirs == std::string(ours) : !theirs->has_value();
  });
}

}  // namespace platform::profile
