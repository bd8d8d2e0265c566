#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
class IClock;
}

namespace lumo::trace {

struct LogCleanerSettings {
  std::int64_t maxAgeSeconds = 864000;    // any file: 10 days
  std::int64_t qtMaxAgeSeconds = 259200;  // files named "Qt…": 3 days
};

// Deletes the files of `folder` (not its subfolders) that are too old at
// `nowSeconds` (seconds since the epoch). Returns the names it deleted.
std::vector<std::string> cleanLogFolder(const std::string& folder, std::int64_t nowSeconds,
                                        const LogCleanerSettings& settings);

// The same at the clock's file-time "now": ages compare real file times with
// real time even when the machine's own clock is a profile's.
std::vector<std::string> cleanLogFolder(const std::string& folder, platform::IClock& clock,
                                        const LogCleanerSettings& settings);

}  // namespace lumo::trace
