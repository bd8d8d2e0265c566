#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/profile/ComProfile.h"
#include "platform/profile/DaemonProfile.h"
#include "platform/profile/DevicesProfile.h"
#include "platform/profile/DxgiProfile.h"
#include "platform/profile/EngineProfile.h"
#include "platform/profile/FirmwareProfile.h"
#include "platform/profile/HostAppProfile.h"
#include "platform/profile/InstallerProfile.h"
#include "platform/profile/LibrariesProfile.h"
#include "platform/profile/OpenGlProfile.h"

namespace platform {

// A whole Windows PC as the machine-profile backend describes it. Field by
// field documentation: docs/machine-profile.md.
struct MachineProfile {
  std::string filePath;  // where it was loaded from
  std::string name;
  std::string description;
  // Where the state a run changes (driver settings saved, drivers installed,
  // devices disabled) is kept for the next process: an absolute path.
  std::string stateFile;

  struct Os {
    std::uint32_t major = 10;
    std::uint32_t minor = 0;
    std::uint32_t build = 19045;
    std::string edition;
    std::string windowsDirectory = "C:\\Windows";
    std::string machineGuid;  // empty: the machine's identifier cannot be determined
    bool shellElevated = false;  // the user's shell runs elevated
    bool elevationRefused = false;  // the user answers no when asked to elevate
    // Absolute; set: each elevation question waits for its answer in this file (docs/machine-profile.md).
    std::string elevationPrompt;
  } os;

  struct Clock {
    std::optional<LocalTime> startLocalTime;  // clock reads this at process start, then runs
    int utcOffsetMinutes = 0;
  } clock;

  struct Disk {
    std::string root;
    DriveType type = DriveType::Fixed;
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    std::uint64_t freeBytesToCaller = 0;
    bool failing = false;  // queries on this disk fail
    int errorCode = 21;    // reported when failing (ERROR_NOT_READY)
  };
  std::vector<Disk> disks;

  ComProfile com;
  DaemonProfile daemon;
  DxgiProfile dxgi;
  OpenGlProfile opengl;
  LibrariesProfile libraries;
  DevicesProfile devices;
  FirmwareProfile firmware;
  EngineProfile engine;
  HostAppProfile hostApp;
  InstallerProfile installer;

  // 32-bit registry values: key → value name → value, both names as registryName() makes them.
  std::map<std::string, std::map<std::string, std::uint32_t>> registry;
  // The registry ignores case and a key's trailing separator: names are kept and looked
  // up in lower case, without one.
  static std::string registryName(std::string name) {
    while (!name.empty() && name.back() == '\\') name.pop_back();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }
};

}  // namespace platform
