#include "platform/profile/InstallerProfile.h"

#include "platform/profile/DevicesProfile.h"
#include "platform/profile/JsonFieldReader.h"

namespace platform {

namespace {

using profile::JsonFieldReader;
using profile::ProfileFieldError;

// Uses the Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool isDate(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) return false;
  // The digits were checked above, so stoi cannot throw. "2024-02-29" gives 2024, 2 and 29, and
  // February allows 28 + 1 days in a leap year.
  const int year = std::stoi(text.substr(0, 4));
  const int month = std::stoi(text.substr(5, 2));
  const int day = std::stoi(text.substr(8, 2));
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return year >= 1601 && month >= 1 && month <= 12 && day >= 1 &&
         day <= kDays[month - 1] + (month == 2 && isLeap(year) ? 1 : 0);
}

void readBehaviour(JsonFieldReader& r, InstallBehaviour& into) {
  into.runMs = r.uint32("run_ms", into.runMs);
  // has() counts keys without marking them read, so the check sees every ending given. "exit_code"
  // and "crash" together count 2 and throw.
  const int endings = r.has("exit_code") + r.has("hang") + r.has("crash");
  if (endings > 1)
    throw ProfileFieldError(r.pointerOf("exit_code"), "at most one of exit_code, hang and crash may be given");
  if (r.has("exit_code")) {
    into.ending = InstallBehaviour::Ending::Exit;
    into.exitCode = static_cast<int>(r.integer("exit_code", 0, 0, 255));
  } else if (r.has("hang")) {
    // "hang": false is refused rather than ignored, so leaving the field out is the only way not
    // to hang.
    if (!r.boolean("hang", false)) throw ProfileFieldError(r.pointerOf("hang"), "must be true when given");
    into.ending = InstallBehaviour::Ending::Hang;
  } else if (r.has("crash")) {
    into.ending = InstallBehaviour::Ending::Crash;
    into.crash = r.string("crash", {});
    if (into.crash != "access_violation" && into.crash != "illegal_instruction" && into.crash != "divide_by_zero" &&
        into.crash != "abort")
      throw ProfileFieldError(r.pointerOf("crash"),
                              "must be one of access_violation, illegal_instruction, divide_by_zero, abort, found \"" +
                                  into.crash + "\"");
  }
}

void readDriver(JsonFieldReader& r, InstalledDriver& into) {
  into.version = r.requiredString("driver_version");
  if (into.version.empty()) throw ProfileFieldError(r.pointerOf("driver_version"), "must not be empty");
  into.date = r.requiredString("driver_date");
  if (!isDate(into.date))
    throw ProfileFieldError(r.pointerOf("driver_date"),
                            "must be a date like \"2023-05-09\", found \"" + into.date + "\"");
}

}  // namespace

void readInstallerProfile(JsonFieldReader& section, InstallerProfile& into, const DevicesProfile& devices) {
  readBehaviour(section, into.behaviour);
  section.object("install", [&](JsonFieldReader& targets) {
    for (const std::string& instanceId : targets.keys()) {
      bool known = false;
      // Scans every display, and the ID must match exactly, case included.
      for (const DevicesProfile::Display& display : devices.displays) known = known || display.instanceId == instanceId;
      // A misspelt ID would install nothing the program ever reads.
      if (!known)
        throw ProfileFieldError(targets.pointerOf(instanceId),
                                "must be the instance_id of one of devices/display_devices");
      targets.object(instanceId.c_str(),
                     [&](JsonFieldReader& driver) { readDriver(driver, into.installs[instanceId]); });
    }
  });
}

void readUpdateDriverProfile(JsonFieldReader& section, UpdateDriverProfile& into) {
  readBehaviour(section, into.behaviour);
  section.object("install", [&](JsonFieldReader& driver) {
    readDriver(driver, into.driver);
    // installs is set only when "install" is present. An absent section leaves driver at its
    // defaults and installs false.
    into.installs = true;
  });
}

}  // namespace platform
