#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class IClock;
}

// Removes the temporary files that a writer killed mid-write left beside the
// files we write: "<name>.XXXXXX" (QSaveFile and QSettings, mkstemp) and
// "<name>.tmp-<hex>" with its own "<name>.tmp-<hex>.XXXXXX" (the engine
// configuration's backup copy). Only plain files of the folders it is given,
// never a link and never a subfolder, and only when older than an hour: a
// writer at work in another process keeps its file.
class StaleTempSweep {
 public:
  static constexpr std::int64_t kMinAgeSeconds = 3600;

  // Looks in `folder` for the temporary files of `names`; with no names, of
  // any file there (for a folder that only we write to).
  void add(std::string folder, std::vector<std::string> names = {});

  // Removes what it finds, with a trace line for each; returns the paths removed.
  std::vector<std::string> run(std::int64_t nowSeconds) const;
  // The same at the clock's file-time "now".
  std::vector<std::string> run(platform::IClock& clock) const;

  // Whether `fileName` is a temporary name of one of `names` (of any name when empty).
  static bool isTemporaryName(const std::string& fileName, const std::vector<std::string>& names);

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> folders_;
};
