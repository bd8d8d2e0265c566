#include "system_wrappers/StaleTempSweep.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>

#include "platform/Clock.h"
#include "system_wrappers/TraceLog.h"

namespace {

// The shortest name first, so "a.ini.tmp-1f.AbCdEf" is a temporary of "a.ini".
const std::regex& temporaryPattern() {
  static const std::regex pattern(R"(^(.+?)\.(?:[A-Za-z0-9]{6}|tmp-[0-9a-f]{1,16}(?:\.[A-Za-z0-9]{6})?)$)");
  return pattern;
}

}  // namespace

void StaleTempSweep::add(std::string folder, std::vector<std::string> names) {
  if (!folder.empty()) folders_.emplace_back(std::move(folder), std::move(names));
}

bool StaleTempSweep::isTemporaryName(const std::string& fileName, const std::vector<std::string>& names) {
  std::smatch match;
  if (!std::regex_match(fileName, match, temporaryPattern())) return false;
  return names.empty() || std::find(names.begin(), names.end(), match[1].str()) != names.end();
}

std::vector<std::string> StaleTempSweep::run(std::int64_t nowSeconds) const {
  namespace fs = std::filesystem;
  std::vector<std::string> removed;
  for (const auto& [folder, names] : folders_) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (const fs::directory_entry& entry : it) {
      std::error_code fileError;
      // symlink_status: a link is never taken for what it points to.
      if (!fs::is_regular_file(entry.symlink_status(fileError)) || fileError) continue;
      if (!isTemporaryName(entry.path().filename().string(), names)) continue;
      const auto written = fs::last_write_time(entry.path(), fileError);
      if (fileError) continue;
      const std::int64_t writtenSeconds =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch())
              .count();
      if (nowSeconds - writtenSeconds <= kMinAgeSeconds) continue;
      const std::string path = entry.path().string();
      if (fs::remove(entry.path(), fileError)) {
        LUMO_INFO("removed stale temporary file %s", path.c_str());
        removed.push_back(path);
      } else if (fileError) {
        LUMO_WARN("cannot remove stale temporary file %s: %s", path.c_str(), fileError.message().c_str());
      }
    }
  }
  return removed;
}

std::vector<std::string> StaleTempSweep::run(platform::IClock& clock) const { return run(clock.fileClockSeconds()); }
