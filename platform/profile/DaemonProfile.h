#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform {

namespace profile {
class JsonFieldReader;
}

// The "daemon" section: how the host's daemon stand-in answers each command.
struct DaemonProfile {
  struct Answer {
    enum class Kind { Exit, Hang, Crash };
    Kind kind = Kind::Exit;
    std::int64_t exitCode = 0;
    std::string crash;  // "access_violation", "illegal_instruction", "divide_by_zero", "abort"
  };
  Answer otherCommands;  // for commands not listed
  std::map<std::string, Answer> commands;
};

// Where each start of the daemon stand-in is recorded, one JSON object a line,
// relative to LUMO_HOME.
inline constexpr char kDaemonStartsFile[] = "testbed/kxdaemon-starts.jsonl";

void readDaemonProfile(profile::JsonFieldReader& section, DaemonProfile& into);

}  // namespace platform
