/*
 * Reads the "host_app" section into a HostAppProfile and answers which exit code a start ends
 * with. Each scalar field falls back to what `into` already holds, and each "exit_codes" entry is
 * added to the map under its argument.
 */
#include "platform/profile/HostAppProfile.h"

#include "platform/profile/JsonFieldReader.h"

namespace platform {

namespace {

// What a process's exit status carries here.
int readExitCode(profile::JsonFieldReader& r, const char* key, int fallback) {
  // Limits every code to 0 through 255; a missing key yields the fallback.
  return static_cast<int>(r.integer(key, fallback, 0, 255));
}

}  // namespace

int HostAppProfile::exitCodeFor(const std::string& firstArgument) const {
  // Matching is exact and case-sensitive. An argument with no entry, an empty one included, gets
  // the general exitCode.
  const auto found = exitCodes.find(firstArgument);
  return found == exitCodes.end() ? exitCode : found->second;
}

void readHostAppProfile(profile::JsonFieldReader& section, HostAppProfile& into) {
  into.exitCode = readExitCode(section, "exit_code", into.exitCode);
  into.runMs = section.uint32("run_ms", into.runMs);
  section.object("exit_codes", [&](profile::JsonFieldReader& codes) {
    for (const std::string& argument : codes.keys()) into.exitCodes[argument] = readExitCode(codes, argument.c_str(), 0);
  });
  section.object("update_driver",
                 [&](profile::JsonFieldReader& role) { readUpdateDriverProfile(role, into.updateDriver.emplace()); });
}

}  // namespace platform
