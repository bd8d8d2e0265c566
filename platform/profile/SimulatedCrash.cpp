#include "platform/profile/SimulatedCrash.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/Platform.h"

namespace platform::profile {

void simulateDriverCrash(const char* step) {
  platform::debugOutput(("machine profile: simulated driver crash at " + std::string(step)).c_str());
  // Default disposition first: a crash reporter or sanitizer handler must not turn this into an ordinary exit.
  std::signal(SIGSEGV, SIG_DFL);
  std::raise(SIGSEGV);
  std::abort();
}

void simulateDriverHang(const char* step) {
  platform::debugOutput(("machine profile: simulated driver hang at " + std::string(step)).c_str());
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace platform::profile
