#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform {

namespace profile {
class JsonFieldReader;
}

struct DevicesProfile;

// A driver version as an installer leaves it on a device.
struct InstalledDriver {
  std::string version;  // "31.0.15.5222"
  std::string date;     // "YYYY-MM-DD"
};

// What a stand-in that installs drivers does once started: it stays alive
// runMs, writes the drivers it installs into the state file, then ends.
struct InstallBehaviour {
  enum class Ending { Exit, Hang, Crash };
  std::uint32_t runMs = 0;
  Ending ending = Ending::Exit;
  int exitCode = 0;
  std::string crash;  // Crash: "access_violation", "illegal_instruction", "divide_by_zero", "abort"
};

// The "installer" section: the driver installer stand-in, and the drivers it
// installs by device instance ID.
struct InstallerProfile {
  InstallBehaviour behaviour;
  std::map<std::string, InstalledDriver> installs;
};

// The host application's INF-install helper role ("host_app"/"update_driver"):
// the driver goes onto the device whose instance ID it is handed.
struct UpdateDriverProfile {
  InstallBehaviour behaviour;
  bool installs = false;
  InstalledDriver driver;
};

// Where each start of the installer stand-in is recorded, one JSON object a
// line, relative to LUMO_HOME.
inline constexpr char kInstallerStartsFile[] = "testbed/installer-starts.jsonl";

// The state file's member holding per-device state, keyed by instance ID.
inline constexpr char kDevicesStateSection[] = "devices";

// The INF helper's answer when its arguments or the INF file are unusable
// (ERROR_INVALID_PARAMETER).
inline constexpr int kUpdateDriverBadInfExitCode = 87;

// Install targets must name display devices of `devices`, read before.
void readInstallerProfile(profile::JsonFieldReader& section, InstallerProfile& into, const DevicesProfile& devices);
void readUpdateDriverProfile(profile::JsonFieldReader& section, UpdateDriverProfile& into);

}  // namespace platform
