#include "system_wrappers/LogCleaner.h"

#include <chrono>
#include <filesystem>

#include "platform/Clock.h"

namespace lumo::trace {

std::vector<std::string> cleanLogFolder(const std::string& folder, std::int64_t nowSeconds,
                                        const LogCleanerSettings& settings) {
  namespace fs = std::filesystem;
  std::vector<std::string> deleted;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return deleted;
  for (const fs::directory_entry& entry : it) {
    std::error_code fileError;
    if (!entry.is_regular_file(fileError)) continue;
    const auto written = entry.last_write_time(fileError);
    if (fileError) continue;  // no valid last-write time: leave it
    const auto writtenSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch())
            .count();
    const std::int64_t age = nowSeconds - writtenSeconds;
    const std::string name = entry.path().filename().string();
    const bool tooOld = age > settings.maxAgeSeconds || (name.rfind("Qt", 0) == 0 && age > settings.qtMaxAgeSeconds);
    if (tooOld && fs::remove(entry.path(), fileError)) deleted.push_back(name);
  }
  return deleted;
}

std::vector<std::string> cleanLogFolder(const std::string& folder, platform::IClock& clock,
                                        const LogCleanerSettings& settings) {
  return cleanLogFolder(folder, clock.fileClockSeconds(), settings);
}

}  // namespace lumo::trace
