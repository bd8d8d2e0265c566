#pragma once

#include <string>
#include <vector>

namespace testbed {

// Appends one JSON line for this start of a stand-in to $LUMO_HOME/<relativeFile>:
// {"arguments": [...], "working_directory": "...", "elevated": false, "pid": 4711, "profile": "..."}.
// "elevated": on a profile machine LUMO_SIMULATED_ELEVATION is "1", else the
// effective user is root.
// One append of the whole line, so starts at the same moment never mix their
// lines. Without LUMO_HOME (or one an elevated start may not take, see
// platform/ElevatedEnvironment.h), or when the file cannot be written, it says
// so on standard error under `label` and the start goes on.
void recordStart(const char* label, const char* relativeFile, const std::vector<std::string>& arguments,
                 const std::string& profileName);

}  // namespace testbed
