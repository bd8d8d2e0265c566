#include "testbed/common/StandInStarts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <nlohmann/json.hpp>

#include "platform/ElevatedEnvironment.h"

namespace testbed {

namespace {

// A profile machine simulates elevation: an elevated start carries the marker.
// This computer's own level is the effective user.
bool runsElevated() {
  // A non-empty LUMO_MACHINE_PROFILE path marks a profile machine, and then the simulated marker
  // alone decides, even when the process really runs as root.
  if (!platform::environmentPath("LUMO_MACHINE_PROFILE").path.empty()) {
    const char* marker = std::getenv("LUMO_SIMULATED_ELEVATION");
    return marker && std::string(marker) == "1";
  }
  return ::geteuid() == 0;
}

}  // namespace

void recordStart(const char* label, const char* relativeFile, const std::vector<std::string>& arguments,
                 const std::string& profileName) {
  // Run elevated, the folder is checked before anything is written into it.
  const std::string home = platform::trustedEnvironmentPath("LUMO_HOME");
  if (home.empty()) {
    std::fprintf(stderr, "%s: no usable LUMO_HOME, this start is not recorded\n", label);
    return;
  }
  const std::filesystem::path file = std::filesystem::path(home) / relativeFile;
  std::error_code ec;
  // The error is kept in ec and not checked: a folder that could not be made shows up as the open
  // failure below.
  std::filesystem::create_directories(file.parent_path(), ec);
  // If the working directory cannot be read, ec is set and the path is empty, so the record holds
  // an empty string.
  const std::filesystem::path folder = std::filesystem::current_path(ec);
  const nlohmann::json record = {{"arguments", arguments},
                                 {"working_directory", folder.string()},
                                 {"elevated", runsElevated()},
                                 {"pid", static_cast<std::int64_t>(::getpid())},
                                 {"profile", profileName}};
  // The replace handler turns invalid UTF-8 in arguments or paths into U+FFFD instead of throwing,
  // so any argument bytes still give one line.
  const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // O_APPEND places each write at the current end of the file, which is what keeps one start's
  // line from landing inside another's.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    std::fprintf(stderr, "%s: cannot record this start in %s\n", label, file.c_str());
  // Closed even after a short or failed write.
  if (fd >= 0) ::close(fd);
}

}  // namespace testbed
