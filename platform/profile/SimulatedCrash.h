#pragma once

#include <string>

namespace platform::profile {

// Ends the process the way a crashing driver does: an access violation (a real
// SIGSEGV, whatever handler was installed), so the parent sees the crash code.
[[noreturn]] void simulateDriverCrash(const char* step);

// Blocks for good, the way a hung driver call does; the parent's time-out ends it.
[[noreturn]] void simulateDriverHang(const char* step);

// The profile's fault at a step: crashAt / hangAt name the step ("" for none).
inline void simulateFaultAt(const std::string& crashAt, const std::string& hangAt, const char* step) {
  if (crashAt == step) simulateDriverCrash(step);
  if (hangAt == step) simulateDriverHang(step);
}

}  // namespace platform::profile
