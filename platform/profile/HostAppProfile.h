#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/profile/InstallerProfile.h"

namespace platform {

namespace profile {
class JsonFieldReader;
}

// The "host_app" section: how the stand-in for the host application's
// executable ends when the program starts it.
struct HostAppProfile {
  int exitCode = 0;
  std::uint32_t runMs = 0;            // stays alive this long first
  std::map<std::string, int> exitCodes;  // by exact first argument ("-updateDriver")
  // The INF-install helper role; absent: it ends as any other start does.
  std::optional<UpdateDriverProfile> updateDriver;

  int exitCodeFor(const std::string& firstArgument) const;
};

// Where each start of the stand-in is recorded, one JSON object a line,
// relative to LUMO_HOME.
inline constexpr char kHostAppStartsFile[] = "testbed/zendra-starts.jsonl";

void readHostAppProfile(profile::JsonFieldReader& section, HostAppProfile& into);

}  // namespace platform
