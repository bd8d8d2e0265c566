#include "platform/profile/ProfileLoader.h"

#include <QDir>
#include <QStandardPaths>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/ElevatedEnvironment.h"
#include "platform/JsonDepth.h"
#include "platform/LumoConfig.h"
#include "platform/profile/JsonFieldReader.h"

namespace platform {

namespace {

using profile::JsonFieldReader;
using profile::ProfileFieldError;

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

void readOs(JsonFieldReader& r, MachineProfile::Os& os) {
  os.major = r.uint32("major", os.major);
  os.minor = r.uint32("minor", os.minor);
  os.build = r.uint32("build", os.build);
  os.edition = r.string("edition", os.edition);
  os.windowsDirectory = r.string("windows_directory", os.windowsDirectory);
  if (os.windowsDirectory.empty()) throw ProfileFieldError(r.pointerOf("windows_directory"), "must not be empty");
  os.machineGuid = r.string("machine_guid", os.machineGuid);
  os.shellElevated = r.boolean("shell_elevated", os.shellElevated);
  os.elevationRefused = r.boolean("elevation_refused", os.elevationRefused);
  os.elevationPrompt = r.string("elevation_prompt", os.elevationPrompt);
  if (!os.elevationPrompt.empty() && os.elevationPrompt.front() != '/')
    throw ProfileFieldError(r.pointerOf("elevation_prompt"), "must be an absolute path");
}

void readClock(JsonFieldReader& r, MachineProfile::Clock& clock) {
  if (r.has("local_time")) {
    const std::string text = r.string("local_time", {});
    clock.startLocalTime = parseLocalTime(text);
    if (!clock.startLocalTime)
      throw ProfileFieldError(r.pointerOf("local_time"), "must be a local time like 2024-03-04T09:05:07, found \"" +
                                                             text + "\"");
  }
  clock.utcOffsetMinutes = static_cast<int>(r.integer("utc_offset_minutes", 0, -14 * 60, 14 * 60));
}

DriveType readDriveType(JsonFieldReader& r) {
  static const std::pair<const char*, DriveType> kTypes[] = {
      {"fixed", DriveType::Fixed},   {"removable", DriveType::Removable}, {"remote", DriveType::Remote},
      {"cdrom", DriveType::CdRom},   {"ramdisk", DriveType::RamDisk},     {"unknown", DriveType::Unknown}};
  const std::string text = r.string("type", "fixed");
  std::string names;
  for (const auto& [name, type] : kTypes) {
    if (text == name) return type;
    names += names.empty() ? "" : ", ";
    names += name;
  }
  throw ProfileFieldError(r.pointerOf("type"), "must be one of " + names + ", found \"" + text + "\"");
}

void readDisk(JsonFieldReader& r, MachineProfile::Disk& disk) {
  disk.root = r.requiredString("root");
  if (disk.root.empty()) throw ProfileFieldError(r.pointerOf("root"), "must not be empty");
  disk.type = readDriveType(r);
  disk.totalBytes = r.unsignedInteger("total_bytes", 0);
  disk.freeBytes = r.unsignedInteger("free_bytes", 0);
  disk.freeBytesToCaller = r.unsignedInteger("free_bytes_to_caller", disk.freeBytes);
  disk.failing = r.boolean("failing", false);
  disk.errorCode = static_cast<int>(r.integer("error_code", disk.errorCode, 1, 0x7fffffff));
  if (disk.freeBytes > disk.totalBytes)
    throw ProfileFieldError(r.pointerOf("free_bytes"), "must not exceed total_bytes");
}

// Relative state files live in the per-user "testbed" folder, beside what
// the other stand-ins record.
std::string stateFolder() {
  const QString home = QString::fromLocal8Bit(trustedEnvironmentPath("LUMO_HOME"));
  if (!home.isEmpty()) return (QDir(home).absolutePath() + "/testbed").toStdString();
  return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" +
          QString::fromUtf8(LumoConfig::product::ORGANIZATIONNAME) + "/" +
          QString::fromUtf8(LumoConfig::product::HOST_NAME) + "/testbed")
      .toStdString();
}

// "<name>.state.json", with anything but letters, digits, '.', '-' and '_' made '_'.
std::string defaultStateFile(const std::string& name) {
  std::string file = name;
  for (char& c : file) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '.' && c != '-' && c != '_') c = '_';
  }
  return file + ".state.json";
}

void readStateFile(JsonFieldReader& r, MachineProfile& p) {
  std::string file = r.string("state_file", defaultStateFile(p.name));
  if (file.empty()) throw ProfileFieldError(r.pointerOf("state_file"), "must not be empty");
  if (file.front() != '/') file = stateFolder() + "/" + file;
  p.stateFile = file;
}

void readProfile(JsonFieldReader& r, MachineProfile& p) {
  p.name = r.requiredString("name");
  p.description = r.string("description", {});
  readStateFile(r, p);
  if (!r.has("os")) throw ProfileFieldError(r.pointerOf("os"), "is required");
  r.object("os", [&](JsonFieldReader& os) { readOs(os, p.os); });
  r.object("clock", [&](JsonFieldReader& c) { readClock(c, p.clock); });
  r.objectArray("disks", [&](JsonFieldReader& d, std::size_t) {
    p.disks.emplace_back();
    readDisk(d, p.disks.back());
  });
  r.object("com", [&](JsonFieldReader& section) { readComProfile(section, p.com); });
  r.object("daemon", [&](JsonFieldReader& section) { readDaemonProfile(section, p.daemon); });
  r.object("dxgi", [&](JsonFieldReader& section) { readDxgiProfile(section, p.dxgi); });
  r.object("opengl", [&](JsonFieldReader& section) { readOpenGlProfile(section, p.opengl); });
  r.object("libraries", [&](JsonFieldReader& section) { readLibrariesProfile(section, p.libraries); });
  r.object("devices", [&](JsonFieldReader& section) { readDevicesProfile(section, p.devices); });
  r.object("firmware", [&](JsonFieldReader& section) { readFirmwareProfile(section, p.firmware); });
  r.object("engine", [&](JsonFieldReader& section) { readEngineProfile(section, p.engine); });
  r.object("host_app", [&](JsonFieldReader& section) { readHostAppProfile(section, p.hostApp); });
  r.object("installer", [&](JsonFieldReader& section) { readInstallerProfile(section, p.installer, p.devices); });
  r.object("registry", [&](JsonFieldReader& keys) {
    for (const std::string& key : keys.keys())
      keys.object(key.c_str(), [&](JsonFieldReader& values) {
        auto& into = p.registry[MachineProfile::registryName(key)];
        for (const std::string& name : values.keys()) into[MachineProfile::registryName(name)] = values.uint32(name.c_str(), 0);
      });
  });
}

std::string failure(const std::string& file, const std::string& what) { return "machine profile " + file + ": " + what; }

}  // namespace

std::optional<LocalTime> parseLocalTime(const std::string& text) {
  // Checked character by character first: sscanf's %d would also take blanks and signs.
  static constexpr std::string_view kLayout = "dddd-dd-ddTdd:dd:dd.ddd";
  if (text.size() != 19 && text.size() != 23) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kLayout[i] == 'd' ? !digit : text[i] != kLayout[i]) return std::nullopt;
  }
  const auto number = [&text](std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  LocalTime t;
  t.year = number(0, 4);
  t.month = number(5, 2);
  t.day = number(8, 2);
  t.hour = number(11, 2);
  t.minute = number(14, 2);
  t.second = number(17, 2);
  if (text.size() == 23) t.millisecond = number(20, 3);
  if (t.year < 1970 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month) ||
      t.hour > 23 || t.minute > 59 || t.second > 59 || t.hour < 0 || t.minute < 0 || t.second < 0 || t.millisecond < 0)
    return std::nullopt;
  return t;
}

ProfileLoadResult parseMachineProfile(const std::string& text, const std::string& filePath) {
  ProfileLoadResult result;
  if (const auto deep = jsonNestingBeyond(text)) {
    result.error = failure(filePath, "not valid JSON (arrays and objects nest deeper than " +
                                         std::to_string(kMaxJsonDepth) + " levels at line " +
                                         std::to_string(deep->line) + ", column " + std::to_string(deep->column) + ")");
    return result;
  }
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // parse_error, and out_of_range for a number beyond a double ("1E400").
    result.error = failure(filePath, std::string("not valid JSON (") + e.what() + ")");
    return result;
  }
  try {
    MachineProfile profile;
    JsonFieldReader root(document, "");
    readProfile(root, profile);
    root.finish();
    profile.filePath = filePath;
    result.profile = std::move(profile);
    result.ok = true;
  } catch (const ProfileFieldError& e) {
    result.error = failure(filePath, "field " + e.field + ": " + e.what());
  }
  return result;
}

ProfileLoadResult loadMachineProfile(const std::string& filePath) {
  std::error_code ec;
  if (std::filesystem::is_directory(filePath, ec)) {
    ProfileLoadResult result;
    result.error = failure(filePath, "is a folder, not a file");
    return result;
  }
  std::ifstream in(filePath, std::ios::binary);
  if (!in) {
    ProfileLoadResult result;
    result.error = failure(filePath, "cannot be read");
    return result;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) {
    ProfileLoadResult result;
    result.error = failure(filePath, "cannot be read");
    return result;
  }
  return parseMachineProfile(buffer.str(), filePath);
}

}  // namespace platform
