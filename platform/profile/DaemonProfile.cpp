#include "platform/profile/DaemonProfile.h"

#include <limits>

#include "platform/profile/JsonFieldReader.h"

namespace platform {

namespace {

void readAnswer(profile::JsonFieldReader& r, DaemonProfile::Answer& answer) {
  const int given = r.has("exit_code") + r.has("hang") + r.has("crash");
  if (given != 1)
    throw profile::ProfileFieldError(r.pointerOf("exit_code"), "exactly one of exit_code, hang and crash must be given");
  if (r.has("exit_code")) {
    answer.kind = DaemonProfile::Answer::Kind::Exit;
    answer.exitCode = r.integer("exit_code", 0, std::numeric_limits<std::int32_t>::min(), 0xFFFFFFFFll);
  } else if (r.has("hang")) {
    if (!r.boolean("hang", false)) throw profile::ProfileFieldError(r.pointerOf("hang"), "must be true when given");
    answer.kind = DaemonProfile::Answer::Kind::Hang;
  } else {
    answer.kind = DaemonProfile::Answer::Kind::Crash;
    answer.crash = r.string("crash", {});
    if (answer.crash != "access_violation" && answer.crash != "illegal_instruction" &&
        answer.crash != "divide_by_zero" && answer.crash != "abort")
      throw profile::ProfileFieldError(
          r.pointerOf("crash"), "must be one of access_violation, illegal_instruction, divide_by_zero, abort");
  }
}

}  // namespace

void readDaemonProfile(profile::JsonFieldReader& section, DaemonProfile& into) {
  section.object("other_commands", [&](profile::JsonFieldReader& r) { readAnswer(r, into.otherCommands); });
  if (section.has("commands")) {
    section.object("commands", [&](profile::JsonFieldReader& commands) {
      for (const std::string& name : commands.keys()) {
        commands.object(name.c_str(), [&](profile::JsonFieldReader& r) { readAnswer(r, into.commands[name]); });
      }
    });
  }
}

}  // namespace platform
