#include "testbed/common/StandInEnding.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/profile/MachineState.h"

namespace testbed {

void crashWith(const std::string& kind) {
  // Any kind not listed, including an empty or misspelt one, falls through to SIGSEGV: "abort"
  // picks SIGABRT, while "segv" picks SIGSEGV.
  const int signalNumber = kind == "illegal_instruction" ? SIGILL
                           : kind == "divide_by_zero"    ? SIGFPE
                           : kind == "abort"             ? SIGABRT
                                                         : SIGSEGV;
  // Default disposition first: a sanitizer's handler must not turn this into an ordinary exit.
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
  // Reached only if the raised signal did not end the process; abort keeps the noreturn promise.
  std::abort();
}

bool installDrivers(const std::string& stateFile, const std::map<std::string, platform::InstalledDriver>& drivers,
                    std::string& error) {
  // With nothing to install the state file is never opened, so even a missing or unusable one
  // succeeds.
  if (drivers.empty()) return true;
  platform::MachineState state(stateFile);
  return state.update(
      platform::kDevicesStateSection,
      [&](nlohmann::json& devices) {
        for (const auto& [instanceId, driver] : drivers) {
          // operator[] creates a null entry for a device not listed yet, which the next line turns
          // into an empty object.
          nlohmann::json& device = devices[instanceId];
          if (device.is_null()) device = nlohmann::json::object();
          // A damaged entry refuses the whole write rather than losing what it held.
          if (!device.is_object()) throw std::runtime_error("device \"" + instanceId + "\" is not a JSON object");
          device["driver_version"] = driver.version;
          device["driver_date"] = driver.date;
        }
      },
      error);
}

int installAndEnd(const char* label, const platform::InstallBehaviour& behaviour, const std::string& stateFile,
                  const std::map<std::string, platform::InstalledDriver>& drivers) {
  if (behaviour.runMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(behaviour.runMs));
  std::string error;
  if (!installDrivers(stateFile, drivers, error)) {
    std::fprintf(stderr, "%s: %s\n", label, error.c_str());
    return 2;
  }
  switch (behaviour.ending) {
    case platform::InstallBehaviour::Ending::Exit:
      return behaviour.exitCode;
    case platform::InstallBehaviour::Ending::Hang:
      // pause returns after each handled signal and the loop waits again; only a signal that ends
      // the process gets out.
      for (;;) ::pause();
    case platform::InstallBehaviour::Ending::Crash:
      crashWith(behaviour.crash);
  }
  // Reached only for an ending value outside the three cases above.
  return behaviour.exitCode;
}

}  // namespace testbed
