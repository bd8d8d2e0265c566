#pragma once

#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/profile/MachineProfile.h"

namespace platform {

struct ProfileLoadResult {
  bool ok = false;
  std::string error;  // "machine profile <file>: field <pointer>: <problem>" when !ok
  MachineProfile profile;
};

// Reads and checks a whole profile; on any problem nothing of it is kept.
ProfileLoadResult loadMachineProfile(const std::string& filePath);
ProfileLoadResult parseMachineProfile(const std::string& text, const std::string& filePath);

// "YYYY-MM-DDTHH:MM:SS" with optional ".mmm"; nullopt when malformed or out of range.
std::optional<LocalTime> parseLocalTime(const std::string& text);

}  // namespace platform
