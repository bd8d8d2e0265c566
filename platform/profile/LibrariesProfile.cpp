#include "platform/profile/LibrariesProfile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <span>
#include <string_view>

#include "platform/EngineApi.h"
#include "platform/profile/JsonFieldReader.h"

namespace platform {

namespace {

using profile::JsonFieldReader;
using profile::ProfileFieldError;

struct KnownLibrary {
  std::string_view name;
  std::span<const std::string_view> functions;  // the exports the program resolves
};

constexpr std::string_view kVplFunctions[] = {"MFXQueryAdaptersNumber", "MFXQueryAdapters"};
constexpr std::string_view kEngineFunctions[] = {engine::kLumosdkInit, engine::kCheckHWDevices, engine::kGetLumoUtils,
                                                 engine::kGetLumoCreateHelper};
constexpr std::string_view kEngineCoreFunctions[] = {engine::kGetLumoCommonUtils};

constexpr std::array<KnownLibrary, 3> kKnownLibraries{{
    {kVplLibraryName, kVplFunctions},
    {engine::kLibraryName, kEngineFunctions},
    {engine::kCoreLibraryName, kEngineCoreFunctions},
}};

// Device IDs are written as the program writes them: hexadecimal text, "56A0".
std::uint16_t readDeviceId(JsonFieldReader& r) {
  const std::string text = r.requiredString("device_id");
  const bool hex = !text.empty() && text.size() <= 4 &&
                   std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
  if (!hex)
    throw ProfileFieldError(r.pointerOf("device_id"),
                            "must be one to four hexadecimal digits like \"56A0\", found \"" + text + "\"");
  return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

std::int32_t readStatus(JsonFieldReader& r, const char* key) {
  return static_cast<std::int32_t>(
      r.integer(key, 0, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void readVpl(JsonFieldReader& r, LibrariesProfile::Vpl& vpl) {
  vpl.queryAdaptersNumberStatus = readStatus(r, "query_adapters_number_status");
  vpl.queryAdaptersStatus = readStatus(r, "query_adapters_status");
  r.objectArray("adapters", [&](JsonFieldReader& a, std::size_t index) {
    LibrariesProfile::VplAdapter adapter;
    adapter.deviceId = readDeviceId(a);
    adapter.mediaAdapterType = static_cast<std::uint16_t>(a.integer("media_adapter_type", 0, 0, 0xFFFF));
    adapter.platformCodeName = static_cast<std::uint16_t>(a.integer("platform_code_name", 0, 0, 0xFFFF));
    adapter.number = a.uint32("number", static_cast<std::uint32_t>(index));
    vpl.adapters.push_back(adapter);
  });
}

void readLibrary(JsonFieldReader& r, const KnownLibrary& known, LibrariesProfile::Library& library) {
  library.present = r.boolean("present", true);
  if (r.has("path")) {
    library.path = r.string("path", {});
    if (library.path.empty()) throw ProfileFieldError(r.pointerOf("path"), "must not be empty");
  }
  library.errorCode = static_cast<std::uint32_t>(r.integer("error_code", library.errorCode, 1, 0xFFFFFFFFll));
  r.object("functions", [&](JsonFieldReader& functions) {
    for (const std::string& name : functions.keys()) {
      if (std::find(known.functions.begin(), known.functions.end(), name) == known.functions.end()) {
        std::string list;
        for (std::string_view f : known.functions) list += (list.empty() ? "" : ", ") + std::string(f);
        throw ProfileFieldError(functions.pointerOf(name.c_str()),
                                "is not a function of " + std::string(known.name) + " (known: " + list + ")");
      }
      if (!functions.boolean(name.c_str(), true)) library.missingFunctions.push_back(name);
    }
  });
}

}  // namespace

const LibrariesProfile::Library& LibrariesProfile::library(const std::string& lowerCaseName) const {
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
      throw ProfileFieldError(section.pointerOf(name.c_str()), "is not a known library (known: " + list + ")");
    }
    section.object(name.c_str(), [&](JsonFieldReader& r) {
      readLibrary(r, *known, into.libraries[name]);
      if (known->name == kVplLibraryName) readVpl(r, into.vpl);
    });
  }
}

}  // namespace platform
