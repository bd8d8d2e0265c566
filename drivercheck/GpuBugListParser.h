#pragma once

#include <string_view>
#include <vector>

#include "drivercheck/GpuBugListEntry.h"

// Why a list text could not be read; the values go into the log.
enum class BugListParseError : int {
  None = 0,
  NotJson = 1,      // not JSON at all (syntaxError holds the JSON library's error id)
  TooDeep = 2,      // nested deeper than the outside-JSON limit
  NotAnObject = 3,  // the top is not an object, or an empty one
  NoEntries = 4,    // no "entries", or "entries" is not an array
};

struct GpuBugListParseResult {
  BugListParseError error = BugListParseError::None;
  int syntaxError = 0;
  std::vector<GpuBugListEntry> entries;  // file order

  bool ok() const { return error == BugListParseError::None; }
};

// Reads a list text into entries. Never throws; unknown keys are ignored and
// fields of the wrong type are kept as such (see GpuBugListEntry).
GpuBugListParseResult parseGpuBugList(std::string_view text);
