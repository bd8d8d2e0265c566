#pragma once

#include <string>

namespace platform {

// A folder or file that one of our variables names (LUMO_HOME, LUMO_MACHINE_PROFILE), as this process may take it.
struct EnvironmentPath {
  std::string path;     // the value when it may be taken; empty when unset or refused
  std::string refusal;  // when refused: one line naming the variable, the path and why
};

// Run as root for a user who elevated us (sudo, pkexec), our variables come from that user's
// environment: a path is taken only when elevatedPathRefusal has nothing against it. Otherwise
// the value is taken as it is.
EnvironmentPath environmentPath(const char* name);

// environmentPath's path; a refusal is said on standard error, once per variable and value.
std::string trustedEnvironmentPath(const char* name);

// Why a process running as root for the user `uid` must not take `path`; empty when it may: the
// path exists, is a file or a folder, and it and every folder above it is no link, belongs to root
// or to `uid` and may be written by no one else. A folder above may be when it is sticky, as /tmp
// is: no one else can rename or remove what is not theirs there.
std::string elevatedPathRefusal(const std::string& path, unsigned uid);

}  // namespace platform
