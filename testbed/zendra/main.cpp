// Stand-in for the host application's executable: records each start under
// LUMO_HOME, then ends as the machine profile's "host_app" section says.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/LumoConfig.h"
#include "platform/profile/ProfileLoader.h"

static_assert(std::string_view(LUMO_HOST_EXECUTABLE) == LumoConfig::product::HOST_NAME,
              "the stand-in must be named as the program starts it");

namespace {

constexpr char kLabel[] = LUMO_HOST_EXECUTABLE " stand-in";

void recordStart(const std::vector<std::string>& arguments, const std::string& profileName) {
  const char* home = std::getenv("LUMO_HOME");
  if (!home || !*home) {
    std::fprintf(stderr, "%s: LUMO_HOME is not set, this start is not recorded\n", kLabel);
    return;
  }
  const std::filesystem::path file = std::filesystem::path(home) / platform::kHostAppStartsFile;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const std::filesystem::path folder = std::filesystem::current_path(ec);
  const nlohmann::json record = {{"arguments", arguments},
                                 {"working_directory", folder.string()},
                                 {"elevated", ::geteuid() == 0},
                                 {"pid", static_cast<std::int64_t>(::getpid())},
                                 {"profile", profileName}};
  const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // One append of the whole line: starts at the same moment never interleave.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    std::fprintf(stderr, "%s: cannot record this start in %s\n", kLabel, file.c_str());
  if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const char* profilePath = std::getenv("LUMO_MACHINE_PROFILE");
  if (!profilePath || !*profilePath) {
    recordStart(arguments, "");
    return 0;
  }
  const platform::ProfileLoadResult loaded = platform::loadMachineProfile(profilePath);
  recordStart(arguments, loaded.ok ? loaded.profile.name : "");
  if (!loaded.ok) {
    std::fprintf(stderr, "%s: %s\n", kLabel, loaded.error.c_str());
    return 2;
  }
  const platform::HostAppProfile& host = loaded.profile.hostApp;
  if (host.runMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(host.runMs));
  return arguments.empty() ? host.exitCode : host.exitCodeFor(arguments.front());
}
