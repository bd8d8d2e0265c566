#pragma once

#include <string>

namespace platform::profile {

// How a simulated driver crash ends the probe process.
enum class CrashKind {
  AccessViolation,  // exit code 0xC0000005
  Abort,            // the C runtime's abort(): exit code 3
};

class JsonFieldReader;

// The profile field "crash_kind": "access_violation" (the default) or "abort".
CrashKind readCrashKind(JsonFieldReader& section, const char* key);

// Ends the process the way a crashing driver does: an access violation (a real
// SIGSEGV) or an abort (a real SIGABRT), whatever handler was installed, so the
// parent sees the crash code.
[[noreturn]] void simulateDriverCrash(const char* step, CrashKind kind = CrashKind::AccessViolation);

// Blocks for good, the way a hung driver call does; the parent's time-out ends it.
[[noreturn]] void simulateDriverHang(const char* step);

// The profile's fault at a step: crashAt / hangAt name the step ("" for none).
inline void simulateFaultAt(const std::string& crashAt, CrashKind crashKind, const std::string& hangAt,
                            const char* step) {
  if (crashAt == step) simulateDriverCrash(step, crashKind);
  if (hangAt == step) simulateDriverHang(step);
}

}  // namespace platform::profile
