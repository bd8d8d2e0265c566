#include "platform/profile/SimulatedCrash.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/Platform.h"
#include "platform/profile/JsonFieldReader.h"

namespace platform::profile {

CrashKind readCrashKind(JsonFieldReader& section, const char* key) {
  const std::string text = section.string(key, "access_violation");
  if (text == "access_violation") return CrashKind::AccessViolation;
  if (text == "abort") return CrashKind::Abort;
  throw ProfileFieldError(section.pointerOf(key), "must be one of access_violation, abort, found \"" + text + "\"");
}

void simulateDriverCrash(const char* step, CrashKind kind) {
  const bool abort = kind == CrashKind::Abort;
  platform::debugOutput(
      (std::string("machine profile: simulated driver ") + (abort ? "abort" : "crash") + " at " + step).c_str());
  // Default disposition first: a crash reporter or sanitizer handler must not turn this into an ordinary exit.
  const int signal = abort ? SIGABRT : SIGSEGV;
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::abort();
}

void simulateDriverHang(const char* step) {
  platform::debugOutput(("machine profile: simulated driver hang at " + std::string(step)).c_str());
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace platform::profile
