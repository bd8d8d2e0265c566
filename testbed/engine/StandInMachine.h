#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/profile/ProfileLoader.h"

namespace engine_standin {

// The machine of the process that loaded the library, read anew on every call
// so a test may load the library once and change machines between calls.
// Nothing without a usable profile; that is said once on standard error.
inline std::optional<platform::MachineProfile> machine(const char* library) {
  static std::atomic<bool> told{false};
  const char* path = std::getenv("LUMO_MACHINE_PROFILE");
  if (!path || !*path) {
    if (!told.exchange(true))
      std::fprintf(stderr, "%s stand-in: no machine profile (LUMO_MACHINE_PROFILE is not set)\n", library);
    return std::nullopt;
  }
  platform::ProfileLoadResult loaded = platform::loadMachineProfile(path);
  if (!loaded.ok) {
    if (!told.exchange(true)) std::fprintf(stderr, "%s stand-in: %s\n", library, loaded.error.c_str());
    return std::nullopt;
  }
  return std::move(loaded.profile);
}

}  // namespace engine_standin
