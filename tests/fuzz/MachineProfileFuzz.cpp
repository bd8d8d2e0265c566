// Machine profiles. Each result is either a profile or an error text, never
// both or neither; loading the same text twice, or the same document written
// out again in another layout, gives the same answer; an error names a field
// that is in the document (or, for a missing one, whose parent is); local times
// are taken only in their one exact layout and only for real dates.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "platform/JsonDepth.h"
#include "platform/profile/MachineProfile.h"
#include "platform/profile/ProfileLoader.h"

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;
const std::string kFile = "fuzz.json";
const std::string kPrefix = "machine profile " + kFile + ": ";

[[noreturn]] void broken(const std::string& what, const std::string& input) {
  std::fprintf(stderr, "machine_profile_fuzz: %s\ninput: %.2000s\n", what.c_str(), input.c_str());
  std::abort();
}

std::string format(const platform::LocalTime& t, bool milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::string out = text;
  if (milliseconds) {
    std::snprintf(text, sizeof text, ".%03d", t.millisecond);
    out += text;
  }
  return out;
}

void checkLocalTime(const std::string& text) {
  const std::optional<platform::LocalTime> t = platform::parseLocalTime(text);
  if (!t) return;
  using namespace std::chrono;
  const year_month_day date{year{t->year}, month{static_cast<unsigned>(t->month)}, day{static_cast<unsigned>(t->day)}};
  if (!date.ok() || t->year < 1970 || t->hour < 0 || t->hour > 23 || t->minute < 0 || t->minute > 59 ||
      t->second < 0 || t->second > 59 || t->millisecond < 0 || t->millisecond > 999)
    broken("local time accepted that is no real time: " + format(*t, true), text);
  // Accepted text is exactly the time written back in the one layout.
  if (format(*t, text.size() > 19) != text) broken("local time accepted in another layout: " + format(*t, true), text);
}

// The fields that the sections read into, written out for comparison.
std::string fingerprint(const platform::MachineProfile& p) {
  std::ostringstream out;
  out << p.filePath << '|' << p.name << '|' << p.description << '|' << p.stateFile << '|' << p.os.major << '.'
      << p.os.minor << '.' << p.os.build << '|' << p.os.edition << '|' << p.os.windowsDirectory << '|'
      << p.os.machineGuid << '|' << p.os.shellElevated << p.os.elevationRefused << '|'
      << p.os.elevationPrompt << '|';
  if (p.clock.startLocalTime) out << format(*p.clock.startLocalTime, true);
  out << '|' << p.clock.utcOffsetMinutes << '|';
  for (const auto& d : p.disks)
    out << d.root << ',' << static_cast<unsigned>(d.type) << ',' << d.totalBytes << ',' << d.freeBytes << ','
        << d.freeBytesToCaller << ',' << d.failing << ',' << d.errorCode << ';';
  out << '|';
  for (const auto& [key, values] : p.registry) {
    out << key << '{';
    for (const auto& [name, value] : values) out << name << '=' << value << ',';
    out << '}';
  }
  const auto& f = p.firmware;
  out << '|' << f.powerStatusFails << ',' << int(f.acLineStatus) << ',' << int(f.batteryFlag) << ','
      << int(f.batteryLifePercent) << '|';
  for (const auto& e : f.enclosures) {
    out << e.hasChassisTypes << ':';
    for (auto c : e.chassisTypes) out << c << ',';
    out << (e.unreadableElement ? std::to_string(*e.unreadableElement) : "-") << ',' << e.elementError << ';';
  }
  out << '|';
  for (const auto& h : f.hotFixes) out << h << ',';
  out << '|' << f.smbios.present << ',' << int(f.smbios.majorVersion) << '.' << int(f.smbios.minorVersion) << ','
      << (f.smbios.headerLength ? std::to_string(*f.smbios.headerLength) : "-") << ','
      << static_cast<int>(f.smbios.firmwareTable) << ',' << f.smbios.firmwareTableError << ',' << f.smbios.wmiRow << ':';
  for (auto b : f.smbios.table) out << int(b) << ' ';
  out << '|' << p.dxgi.adapters.size() << ',' << p.devices.displays.size() << ',' << p.engine.cbrAdapters.size() << ','
      << p.hostApp.exitCode << ',' << p.installer.behaviour.exitCode;
  return out.str();
}

void checkSame(const platform::ProfileLoadResult& a, const platform::ProfileLoadResult& b, const char* how,
               const std::string& input) {
  if (a.ok != b.ok || a.error != b.error)
    broken(std::string(how) + " changes the answer:\n  " + (a.ok ? "ok" : a.error) + "\n  " + (b.ok ? "ok" : b.error),
           input);
  if (a.ok && fingerprint(a.profile) != fingerprint(b.profile))
    broken(std::string(how) + " gives another profile:\n  " + fingerprint(a.profile) + "\n  " + fingerprint(b.profile),
           input);
}

// "field <pointer>: ..." must point into the document, or just below a part of it.
void checkErrorField(const std::string& error, const nlohmann::json& document, const std::string& input) {
  if (error.rfind(kPrefix + "field ", 0) != 0) return;
  const std::size_t start = kPrefix.size() + 6;
  const std::size_t end = error.find(": ", start);
  if (end == std::string::npos) broken("error without its problem: " + error, input);
  const std::string pointer = error.substr(start, end - start);
  if (pointer == "/" && !document.is_object()) return;  // the document itself
  try {
    const nlohmann::json::json_pointer field(pointer);
    if (document.contains(field)) return;
    // Only a field that is missing may be named below its parent.
    const bool unknownField = error.compare(end, std::string::npos, ": is not a known field") == 0;
    if (!unknownField && document.contains(field.parent_pointer())) return;
  } catch (const nlohmann::json::exception& e) {
    broken("error names a malformed field pointer \"" + pointer + "\": " + e.what(), input);
  }
  broken("error names field \"" + pointer + "\" that is not in the document: " + error, input);
}

// Every string member called "local_time", wherever it is, tried on its own too.
void checkLocalTimes(const nlohmann::json& value, int depth) {
  if (depth > 8) return;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "local_time" && it->is_string()) checkLocalTime(it->get<std::string>());
      checkLocalTimes(*it, depth + 1);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) checkLocalTimes(element, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // State files are placed under LUMO_HOME; nothing is written while loading.
  setenv("LUMO_HOME", "/tmp/lumo-machine-profile-fuzz", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (size <= 32) checkLocalTime(text);

  const platform::ProfileLoadResult result = platform::parseMachineProfile(text, kFile);
  if (result.ok != result.error.empty())
    broken(result.ok ? "profile loaded with an error text: " + result.error : "refused without an error text", text);
  if (!result.ok && result.error.rfind(kPrefix, 0) != 0) broken("error does not name the file: " + result.error, text);
  if (result.ok) {
    if (result.profile.filePath != kFile) broken("profile does not keep its file path", text);
    if (result.profile.stateFile.empty() || result.profile.stateFile.front() != '/')
      broken("state file is not an absolute path: " + result.profile.stateFile, text);
  }
  checkSame(result, platform::parseMachineProfile(text, kFile), "loading again", text);

  // The same document in other layouts reads the same.
  if (platform::jsonNestingBeyond(text)) return 0;
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    if (result.ok) broken("profile loaded from text that is not JSON", text);
    return 0;
  }
  checkLocalTimes(document, 0);
  if (!result.ok) checkErrorField(result.error, document, text);
  std::string compact, indented;
  try {
    compact = document.dump();
    indented = document.dump(2);
  } catch (const nlohmann::json::type_error&) {
    return 0;  // strings the writer refuses (bad UTF-8) cannot be written out again
  }
  checkSame(result, platform::parseMachineProfile(compact, kFile), "writing the document compactly", text);
  checkSame(result, platform::parseMachineProfile(indented, kFile), "writing the document indented", text);
  return 0;
}
