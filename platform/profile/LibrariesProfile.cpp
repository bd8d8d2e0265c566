/*
 * Reads the "libraries" section. Each key must name an entry of kKnownLibraries, and its object
 * gets the common fields through readLibrary, then the VPL or NVAPI extras through readVpl or
 * readNvapi on the same reader. Because both passes share one reader, the finish after the
 * callback accepts library-specific keys only for their own library; "adapters" under nvapi64.dll
 * is an unknown field. Names under "functions", "status" and "interfaces" are checked against
 * fixed lists, and each error spells out the allowed names.
 */
#include "platform/profile/LibrariesProfile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <span>
#include <string_view>

#include "platform/EngineApi.h"
#include "platform/Nvapi.h"
#include "platform/profile/JsonFieldReader.h"

namespace platform {

namespace {

using profile::JsonFieldReader;
using profile::ProfileFieldError;

// Pairs a library's file name with the exports the profile may mark missing under "functions".
struct KnownLibrary {
  std::string_view name;
  std::span<const std::string_view> functions;  // the exports the program resolves
};

constexpr std::string_view kVplFunctions[] = {"MFXQueryAdaptersNumber", "MFXQueryAdapters"};
constexpr std::string_view kEngineFunctions[] = {engine::kLumosdkInit, engine::kCheckHWDevices, engine::kGetLumoUtils,
                                                 engine::kGetLumoCreateHelper};
constexpr std::string_view kEngineCoreFunctions[] = {engine::kGetLumoCommonUtils};
constexpr std::string_view kNvapiFunctions[] = {nvapi::kQueryInterfaceName};

constexpr std::array<KnownLibrary, 4> kKnownLibraries{{
    {kVplLibraryName, kVplFunctions},
    {kNvapiLibraryName, kNvapiFunctions},
    {engine::kLibraryName, kEngineFunctions},
    {engine::kCoreLibraryName, kEngineCoreFunctions},
}};

// Device IDs are written as the program writes them: hexadecimal text, "56A0".
std::uint16_t readDeviceId(JsonFieldReader& r, const char* key = "device_id") {
  // requiredString makes the key mandatory. hang_device_id is asked for only after has() found it.
  const std::string text = r.requiredString(key);
  // The lambda takes unsigned char so that non-ASCII bytes never reach isxdigit as negative
  // values. One to four digits always fit 16 bits: "56A0" gives 0x56A0.
  const bool hex = !text.empty() && text.size() <= 4 &&
                   std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
  if (!hex)
    throw ProfileFieldError(r.pointerOf(key),
                            "must be one to four hexadecimal digits like \"56A0\", found \"" + text + "\"");
  return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

std::int32_t readStatus(JsonFieldReader& r, const char* key) {
  // Any int32 is accepted, negative values included; an absent key gives 0.
  return static_cast<std::int32_t>(
      r.integer(key, 0, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void readVpl(JsonFieldReader& r, LibrariesProfile::Vpl& vpl) {
  vpl.queryAdaptersNumberStatus = readStatus(r, "query_adapters_number_status");
  vpl.queryAdaptersStatus = readStatus(r, "query_adapters_status");
  if (r.has("hang_at")) {
    vpl.hangAt = r.string("hang_at", "");
    if (vpl.hangAt != "query_adapters_number" && vpl.hangAt != "query_adapters")
      throw ProfileFieldError(r.pointerOf("hang_at"),
                              "must be one of query_adapters_number, query_adapters, found \"" + vpl.hangAt + "\"");
  }
  // hang_device_id is accepted only after a valid hang_at, which is read just above, so the order
  // of these two blocks matters.
  if (r.has("hang_device_id")) {
    if (vpl.hangAt.empty()) throw ProfileFieldError(r.pointerOf("hang_device_id"), "needs hang_at");
    vpl.hangDeviceId = readDeviceId(r, "hang_device_id");
  }
  r.objectArray("adapters", [&](JsonFieldReader& a, std::size_t index) {
    LibrariesProfile::VplAdapter adapter;
    adapter.deviceId = readDeviceId(a);
    adapter.mediaAdapterType = static_cast<std::uint16_t>(a.integer("media_adapter_type", 0, 0, 0xFFFF));
    adapter.platformCodeName = static_cast<std::uint16_t>(a.integer("platform_code_name", 0, 0, 0xFFFF));
    // Without "number", the adapter takes its index in the array, so the third entry gets 2.
    adapter.number = a.uint32("number", static_cast<std::uint32_t>(index));
    vpl.adapters.push_back(adapter);
  });
}

// Setting IDs are written as the driver's documentation writes them: "0x1074C972", either case.
std::uint32_t readSettingId(const JsonFieldReader& r, const std::string& key) {
  // At most ten characters leaves at most eight digits after "0x", so the value fits 32 bits. "0x"
  // alone fails the size > 2 test.
  const bool hex = key.size() > 2 && key.size() <= 10 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X') &&
                   std::all_of(key.begin() + 2, key.end(), [](unsigned char c) { return std::isxdigit(c); });
  if (!hex)
    throw ProfileFieldError(r.pointerOf(key),
                            "must be a setting ID: 0x and one to eight hexadecimal digits like \"0x1074C972\"");
  return static_cast<std::uint32_t>(std::stoul(key.substr(2), nullptr, 16));
}

// Function names of the driver interface, as "status" and "interfaces" key them.
void requireInterfaceName(const JsonFieldReader& r, const std::string& key) {
  const auto known = std::find_if(nvapi::kInterfaces.begin(), nvapi::kInterfaces.end(),
                                  [&](const nvapi::Interface& i) { return i.name == key; });
  if (known != nvapi::kInterfaces.end()) return;
  std::string list;
  for (const nvapi::Interface& i : nvapi::kInterfaces) list += (list.empty() ? "" : ", ") + std::string(i.name);
  throw ProfileFieldError(r.pointerOf(key), "is not a function of nvapi64.dll (known: " + list + ")");
}

void readNvapi(JsonFieldReader& r, LibrariesProfile::Nvapi& nvapi) {
  r.object("settings", [&](JsonFieldReader& settings) {
    for (const std::string& key : settings.keys()) {
      const std::uint32_t id = readSettingId(settings, key);
      // Duplicates are found by numeric ID, not by text. "0x1" and "0x0001" are different keys but
      // both mean ID 1, so the second one throws.
      if (nvapi.settings.count(id))
        throw ProfileFieldError(settings.pointerOf(key), "names a setting that is listed already");
      settings.object(key.c_str(), [&](JsonFieldReader& s) {
        // has() is checked because uint32 would otherwise return the fallback 0 without complaint.
        if (!s.has("value")) throw ProfileFieldError(s.pointerOf("value"), "is required");
        LibrariesProfile::NvapiSetting setting;
        setting.value = s.uint32("value", 0);
        // Without "name", the name comes from knownSettingName for this ID.
        setting.name = s.string("name", std::string(nvapi::knownSettingName(id)));
        setting.defaultValue = s.uint32("default", 0);
        nvapi.settings[id] = setting;
      });
    }
  });
  nvapi.driverVersion = r.uint32("driver_version", nvapi.driverVersion);
  nvapi.branch = r.string("branch", nvapi.branch);
  nvapi.dch = r.boolean("dch", nvapi.dch);
  r.object("status", [&](JsonFieldReader& statuses) {
    for (const std::string& name : statuses.keys()) {
      requireInterfaceName(statuses, name);
      const std::int32_t status = readStatus(statuses, name.c_str());
      // An explicit success status is refused, because leaving the function out already gives the
      // normal answer.
      if (status == nvapi::kOk)
        throw ProfileFieldError(statuses.pointerOf(name), "must not be 0 (leave the function out instead)");
      nvapi.statuses[name] = status;
    }
  });
  r.object("interfaces", [&](JsonFieldReader& interfaces) {
    for (const std::string& name : interfaces.keys()) {
      requireInterfaceName(interfaces, name);
      // The key comes from keys(), so boolean returns the given value. true leaves the interface
      // available, and only false lists it as missing.
      if (!interfaces.boolean(name.c_str(), true)) nvapi.missingInterfaces.push_back(name);
    }
  });
}

void readLibrary(JsonFieldReader& r, const KnownLibrary& known, LibrariesProfile::Library& library) {
  library.present = r.boolean("present", true);
  if (r.has("path")) {
    library.path = r.string("path", {});
    if (library.path.empty()) throw ProfileFieldError(r.pointerOf("path"), "must not be empty");
  }
  // Accepts 1 through 0xFFFFFFFF and refuses 0. An absent key keeps the error code already held in
  // library.errorCode.
  library.errorCode = static_cast<std::uint32_t>(r.integer("error_code", library.errorCode, 1, 0xFFFFFFFFll));
  r.object("functions", [&](JsonFieldReader& functions) {
    for (const std::string& name : functions.keys()) {
      // Each name must be one of known.functions. Only a false value records the function as
      // missing; true changes nothing.
      if (std::find(known.functions.begin(), known.functions.end(), name) == known.functions.end()) {
        std::string list;
        for (std::string_view f : known.functions) list += (list.empty() ? "" : ", ") + std::string(f);
        throw ProfileFieldError(functions.pointerOf(name),
                                "is not a function of " + std::string(known.name) + " (known: " + list + ")");
      }
      if (!functions.boolean(name.c_str(), true)) library.missingFunctions.push_back(name);
    }
  });
}

}  // namespace

const LibrariesProfile::Library& LibrariesProfile::library(const std::string& lowerCaseName) const {
  // A static default Library keeps the returned reference valid for names the profile does not
  // list, and it reports present with default fields.
  static const Library unlisted;
  const auto found = libraries.find(lowerCaseName);
  return found == libraries.end() ? unlisted : found->second;
}

void readLibrariesProfile(JsonFieldReader& section, LibrariesProfile& into) {
  for (const std::string& name : section.keys()) {
    const auto known = std::find_if(kKnownLibraries.begin(), kKnownLibraries.end(),
                                    [&](const KnownLibrary& k) { return k.name == name; });
    if (known == kKnownLibraries.end()) {
      std::string list;
      for (const KnownLibrary& k : kKnownLibraries) list += (list.empty() ? "" : ", ") + std::string(k.name);
      throw ProfileFieldError(section.pointerOf(name), "is not a known library (known: " + list + ")");
    }
    section.object(name.c_str(), [&](JsonFieldReader& r) {
      // libraries[name] creates the entry the first time the name is seen. Keys of a JSON object
      // are unique, so each library is read once.
      readLibrary(r, *known, into.libraries[name]);
      if (known->name == kVplLibraryName) readVpl(r, into.vpl);
      if (known->name == kNvapiLibraryName) readNvapi(r, into.nvapi);
    });
  }
}

}  // namespace platform
