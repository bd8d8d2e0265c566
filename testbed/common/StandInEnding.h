#pragma once

#include <map>
#include <string>

#include "platform/profile/InstallerProfile.h"

namespace testbed {

// Ends the process with a real crash signal, whatever handler was installed:
// "access_violation" SIGSEGV, "illegal_instruction" SIGILL, "divide_by_zero"
// SIGFPE, "abort" SIGABRT.
[[noreturn]] void crashWith(const std::string& kind);

// Writes each driver into the state file's "devices" member under its device
// instance ID, keeping whatever else is stored for that device. False, with
// the reason, when the state file cannot take it.
bool installDrivers(const std::string& stateFile, const std::map<std::string, platform::InstalledDriver>& drivers,
                    std::string& error);

// Stays alive behaviour.runMs, installs `drivers`, then ends as the behaviour
// says: answers the exit code, or never returns (hang, crash). A state file
// that cannot be written is said on standard error under `label` and ends
// with 2, as a machine that cannot be used does.
int installAndEnd(const char* label, const platform::InstallBehaviour& behaviour, const std::string& stateFile,
                  const std::map<std::string, platform::InstalledDriver>& drivers);

}  // namespace testbed
