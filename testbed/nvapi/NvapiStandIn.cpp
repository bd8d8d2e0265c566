// Stand-in for NVIDIA's driver interface: nvapi_QueryInterface and the
// functions it hands out, answering from the "nvapi64.dll" entry of the
// machine profile named by LUMO_MACHINE_PROFILE. The profile is read on every
// call, so a test may keep the library loaded and change machines between
// calls. Saved driver settings go to the "nvapi" section of the profile's
// state file, where a later session of any process finds them.
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <type_traits>

#include "platform/Nvapi.h"
#include "platform/profile/MachineState.h"
#include "platform/profile/ProfileLoader.h"

namespace nv = platform::nvapi;
using nv::NvStatus;
using nv::NvU32;

namespace {

// The state file section that overlaySaved reads and saveSettings writes.
constexpr char kStateSection[] = "nvapi";
constexpr char kLabel[] = "nvapi stand-in";

// One driver setting as a session holds it: value is the current one, and defaultValue is what
// restoreAllDefaults goes back to and what getSetting reports as predefined.
struct Setting {
  NvU32 value = 0;
  NvU32 defaultValue = 0;
  std::string name;
};

}  // namespace

// The handles the interface gives out are addresses of these.
namespace platform::nvapi {
// Empty: only its address matters, handed out as the base profile handle and compared in
// getSetting and setSetting.
struct DrsProfile {};
// A settings session; the address of this object is the session handle.
struct DrsSession {
  // Set only by a successful loadSettings; saveSettings refuses while it is false.
  bool loaded = false;
  std::map<NvU32, Setting> settings;
  std::set<NvU32> changed;  // what a save writes: another session's saves in between are kept
  DrsProfile base;
};
}  // namespace platform::nvapi

namespace {

// Everything the interface keeps between calls; calls may come from any thread.
struct InterfaceState {
  // Held by each Call and by nvapi_QueryInterface for the whole call, so profile reads and session
  // changes happen one at a time.
  std::mutex mutex;
  // Counts NvAPI_Initialize calls not yet matched by NvAPI_Unload; functions that need
  // initialization answer NVAPI_API_NOT_INITIALIZED while it is zero.
  int initializations = 0;
  // Owns each open session, keyed by its own address, so an unknown handle is found missing
  // instead of being dereferenced.
  std::map<nv::DrsSession*, std::unique_ptr<nv::DrsSession>> sessions;
  // Once set it stays set, so only the first reason is printed.
  bool saidNoMachine = false;
};

InterfaceState& interfaceState() {
  // Initialized on first use; C++ makes that initialization thread-safe.
  static InterfaceState state;
  return state;
}

// The machine this call answers for; nothing (said once) without a loadable profile.
std::optional<platform::MachineProfile> loadMachine(InterfaceState& state) {
  // The environment is read on each call, so changing LUMO_MACHINE_PROFILE between calls switches
  // machines.
  const char* path = std::getenv("LUMO_MACHINE_PROFILE");
  std::string why;
  if (!path || !*path) {
    why = "no machine profile (LUMO_MACHINE_PROFILE is not set)";
  } else {
    platform::ProfileLoadResult loaded = platform::loadMachineProfile(path);
    if (loaded.ok) return std::move(loaded.profile);
    why = loaded.error;
  }
  if (!state.saidNoMachine) std::fprintf(stderr, "%s: %s\n", kLabel, why.c_str());
  state.saidNoMachine = true;
  return std::nullopt;
}

// One call in progress: holds the lock and the machine.
struct Call {
  // Members are initialized in declaration order (state, lock, machine), so the profile is read
  // only while the mutex is held.
  explicit Call(const char* function) : state(interfaceState()), lock(state.mutex), machine(loadMachine(state)) {
    if (!machine) {
      status = nv::kError;
      return;
    }
    // A function named in the profile's statuses answers that status instead of running: an entry
    // giving NvAPI_DRS_SaveSettings an error status makes every save stop at proceed.
    const auto& statuses = machine->libraries.nvapi.statuses;
    const auto overridden = statuses.find(function);
    if (overridden != statuses.end()) status = overridden->second;
  }
  // Also refuses the call before NvAPI_Initialize.
  bool proceed(bool needsInitialize = true) {
    // Only an OK status turns into not-initialized, so a profile override or the no-machine error
    // is reported instead.
    if (status == nv::kOk && needsInitialize && state.initializations == 0) status = nv::kApiNotInitialized;
    return status == nv::kOk;
  }
  // The session behind a handle; null (and invalid argument) for anything else.
  nv::DrsSession* session(nv::DrsSessionHandle handle) {
    const auto found = state.sessions.find(handle);
    if (found != state.sessions.end()) return found->second.get();
    // Functions that stop on a null session return this status.
    status = nv::kInvalidArgument;
    return nullptr;
  }

  InterfaceState& state;
  std::lock_guard<std::mutex> lock;
  std::optional<platform::MachineProfile> machine;
  // Functions return this value when they stop early.
  NvStatus status = nv::kOk;
};

// Eight upper-case hex digits after 0x: id 255 becomes "0x000000FF". overlaySaved parses the same
// form back.
std::string settingKey(NvU32 id) {
  char key[16];
  std::snprintf(key, sizeof key, "0x%08X", static_cast<unsigned>(id));
  return key;
}

// Into a short-string buffer of the interface, cut to fit with its terminator.
void copyCut(const std::string& text, char* into) {
  // Zeroing the whole buffer leaves it terminated; at most kShortStringMax - 1 bytes are copied,
  // so a longer text is cut.
  std::memset(into, 0, nv::kShortStringMax);
  std::memcpy(into, text.data(), std::min(text.size(), nv::kShortStringMax - 1));
}

// Null for a status not listed, which getErrorMessage turns into a numbered text.
const char* statusName(NvStatus status) {
  switch (status) {
    case nv::kOk: return "NVAPI_OK";
    case nv::kError: return "NVAPI_ERROR";
    case nv::kLibraryNotFound: return "NVAPI_LIBRARY_NOT_FOUND";
    case nv::kNoImplementation: return "NVAPI_NO_IMPLEMENTATION";
    case nv::kApiNotInitialized: return "NVAPI_API_NOT_INITIALIZED";
    case nv::kInvalidArgument: return "NVAPI_INVALID_ARGUMENT";
    case nv::kIncompatibleStructVersion: return "NVAPI_INCOMPATIBLE_STRUCT_VERSION";
    case nv::kSettingNotFound: return "NVAPI_SETTING_NOT_FOUND";
    default: return nullptr;
  }
}

// The saved values over the profile's; false when the state file is unusable.
bool overlaySaved(const platform::MachineProfile& machine, std::map<NvU32, Setting>& settings) {
  nlohmann::json section;
  std::string error;
  if (!platform::MachineState(machine.stateFile).read(kStateSection, section, error)) {
    std::fprintf(stderr, "%s: %s\n", kLabel, error.c_str());
    return false;
  }
  const auto saved = section.find("settings");
  // A state file without saved settings leaves the profile's values as they are.
  if (saved == section.end()) return true;
  if (!saved->is_object()) {
    std::fprintf(stderr, "%s: %s: \"settings\" is not an object\n", kLabel, machine.stateFile.c_str());
    return false;
  }
  for (auto it = saved->begin(); it != saved->end(); ++it) {
    char* end = nullptr;
    // Base 16 lets strtoul accept the 0x prefix: "0x000000FF" gives 255 with end at the
    // terminator.
    const unsigned long id = std::strtoul(it.key().c_str(), &end, 16);
    // The key must start with 0x, be all hex digits and fit in 32 bits, and the value must be an
    // unsigned number that fits in 32 bits. One bad entry fails the whole load, and loadSettings
    // then leaves the session as it was.
    if (it.key().rfind("0x", 0) != 0 || *end != '\0' || id > 0xFFFFFFFFul || !it->is_number_unsigned() ||
        it->get<std::uint64_t>() > 0xFFFFFFFFull) {
      std::fprintf(stderr, "%s: %s: bad saved setting \"%s\"\n", kLabel, machine.stateFile.c_str(), it.key().c_str());
      return false;
    }
    // A saved id the profile does not list is added under the known name for that id, with a
    // default of 0.
    const auto [entry, added] = settings.try_emplace(static_cast<NvU32>(id));
    if (added) entry->second.name = std::string(nv::knownSettingName(entry->first));
    entry->second.value = it->get<NvU32>();
  }
  return true;
}

// --- the functions handed out -------------------------------------------------------

NvStatus initialize() {
  // proceed(false): this call needs no earlier initialization. Each call raises the count, so it
  // needs as many NvAPI_Unload calls to reach zero.
  Call call("NvAPI_Initialize");
  if (!call.proceed(false)) return call.status;
  ++call.state.initializations;
  return nv::kOk;
}

NvStatus unload() {
  Call call("NvAPI_Unload");
  if (!call.proceed()) return call.status;
  // proceed refuses an unload while the count is zero, so the count never goes negative. Leftover
  // sessions are dropped only when it reaches zero.
  if (--call.state.initializations == 0 && !call.state.sessions.empty()) {
    // A caller that forgot to destroy its sessions; they die with the interface.
    std::fprintf(stderr, "%s: %zu settings session(s) still open at the last NvAPI_Unload\n", kLabel,
                 call.state.sessions.size());
    call.state.sessions.clear();
  }
  return nv::kOk;
}

NvStatus getErrorMessage(NvStatus status, nv::ShortString message) {
  Call call("NvAPI_GetErrorMessage");
  // The texts do not depend on the machine.
  if (call.machine && !call.proceed(false)) return call.status;
  if (!message) return nv::kInvalidArgument;
  const char* name = statusName(status);
  // A status without a name gives "NVAPI status " followed by its decimal value.
  copyCut(name ? std::string(name) : "NVAPI status " + std::to_string(status), message);
  return nv::kOk;
}

NvStatus createSession(nv::DrsSessionHandle* handle) {
  Call call("NvAPI_DRS_CreateSession");
  if (!call.proceed()) return call.status;
  if (!handle) return nv::kInvalidArgument;
  // The session's own address becomes both the handle and the map key; the map keeps the session
  // until destroySession or the last NvAPI_Unload.
  auto session = std::make_unique<nv::DrsSession>();
  *handle = session.get();
  call.state.sessions.emplace(session.get(), std::move(session));
  return nv::kOk;
}

NvStatus destroySession(nv::DrsSessionHandle handle) {
  Call call("NvAPI_DRS_DestroySession");
  // call.session sets the invalid-argument status for an unknown handle, so a second destroy of
  // the same handle is refused.
  if (!call.proceed() || !call.session(handle)) return call.status;
  call.state.sessions.erase(handle);
  return nv::kOk;
}

NvStatus loadSettings(nv::DrsSessionHandle handle) {
  Call call("NvAPI_DRS_LoadSettings");
  nv::DrsSession* session = call.proceed() ? call.session(handle) : nullptr;
  if (!session) return call.status;
  std::map<NvU32, Setting> settings;
  // Starts from the profile's settings on every load, so a reload resets the values, then lays the
  // state file's saved values over them.
  for (const auto& [id, s] : call.machine->libraries.nvapi.settings) settings[id] = {s.value, s.defaultValue, s.name};
  // On failure the session's previous settings and its loaded flag stay untouched.
  if (!overlaySaved(*call.machine, settings)) return nv::kError;
  session->settings = std::move(settings);
  session->loaded = true;
  return nv::kOk;
}

NvStatus saveSettings(nv::DrsSessionHandle handle) {
  Call call("NvAPI_DRS_SaveSettings");
  nv::DrsSession* session = call.proceed() ? call.session(handle) : nullptr;
  if (!session) return call.status;
  // Saving a session that never loaded would wipe what earlier runs saved.
  if (!session->loaded) return nv::kError;
  std::string error;
  // Only the ids in changed are written, each over the value the section already holds; other ids
  // in the section stay as they are.
  const bool saved = platform::MachineState(call.machine->stateFile)
                         .update(kStateSection,
                                 [&](nlohmann::json& section) {
                                   nlohmann::json& values = section["settings"];
                                   // A missing or non-object settings member is replaced by an
                                   // empty object before writing.
                                   if (!values.is_object()) values = nlohmann::json::object();
                                   for (const NvU32 id : session->changed)
                                     values[settingKey(id)] = session->settings.at(id).value;
                                 },
                                 error);
  // changed is kept after a failed save, so the next save writes the same ids again.
  if (saved) session->changed.clear();
  if (saved) return nv::kOk;
  std::fprintf(stderr, "%s: %s\n", kLabel, error.c_str());
  return nv::kError;
}

NvStatus getBaseProfile(nv::DrsSessionHandle handle, nv::DrsProfileHandle* profile) {
  Call call("NvAPI_DRS_GetBaseProfile");
  nv::DrsSession* session = call.proceed() ? call.session(handle) : nullptr;
  if (!session) return call.status;
  if (!profile) return nv::kInvalidArgument;
  *profile = &session->base;
  return nv::kOk;
}

NvStatus getSetting(nv::DrsSessionHandle handle, nv::DrsProfileHandle profile, NvU32 id, nv::DrsSetting* setting) {
  Call call("NvAPI_DRS_GetSetting");
  nv::DrsSession* session = call.proceed() ? call.session(handle) : nullptr;
  if (!session) return call.status;
  // Only the base profile of this same session is accepted; the base handle of another session is
  // refused.
  if (profile != &session->base || !setting) return nv::kInvalidArgument;
  if (setting->version != nv::kDrsSettingVersion) return nv::kIncompatibleStructVersion;
  const auto found = session->settings.find(id);
  if (found == session->settings.end()) return nv::kSettingNotFound;
  const Setting& s = found->second;
  // Cleared first, so the unused name characters are zero and the name stays terminated.
  std::memset(setting, 0, sizeof *setting);
  setting->version = nv::kDrsSettingVersion;
  // Cut to kUnicodeStringMax - 1 UTF-16 units, so the last unit of settingName stays zero.
  const std::u16string name = QString::fromStdString(s.name).left(nv::kUnicodeStringMax - 1).toStdU16String();
  std::memcpy(setting->settingName, name.data(), name.size() * sizeof(char16_t));
  setting->settingId = id;
  setting->settingType = nv::kDwordType;
  setting->settingLocation = nv::kBaseProfileLocation;
  // Reported as predefined whenever the current value equals the default, whether or not it was
  // ever set.
  setting->isCurrentPredefined = s.value == s.defaultValue ? 1 : 0;
  setting->isPredefinedValid = 1;
  setting->predefinedValue.dword = s.defaultValue;
  setting->currentValue.dword = s.value;
  return nv::kOk;
}

// Changes the session only; nothing lasts without NvAPI_DRS_SaveSettings.
NvStatus setSetting(nv::DrsSessionHandle handle, nv::DrsProfileHandle profile, nv::DrsSetting* setting) {
  Call call("NvAPI_DRS_SetSetting");
  nv::DrsSession* session = call.proceed() ? call.session(handle) : nullptr;
  if (!session) return call.status;
  if (profile != &session->base || !setting) return nv::kInvalidArgument;
  if (setting->version != nv::kDrsSettingVersion) return nv::kIncompatibleStructVersion;
  if (setting->settingType != nv::kDwordType) return nv::kInvalidArgument;
  // An existing entry keeps its name and default. A new one takes the caller's name up to
  // kUnicodeStringMax units, or the known name when that is empty, and a default of 0.
  const auto [entry, added] = session->settings.try_emplace(setting->settingId);
  if (added) {
    std::size_t length = 0;
    while (length < nv::kUnicodeStringMax && setting->settingName[length] != u'\0') ++length;
    entry->second.name = length ? QString::fromUtf16(setting->settingName, static_cast<qsizetype>(length)).toStdString()
                                : std::string(nv::knownSettingName(setting->settingId));
  }
  entry->second.value = setting->currentValue.dword;
  // Marked even when the value did not change, so the next save writes it.
  session->changed.insert(setting->settingId);
  return nv::kOk;
}

NvStatus restoreAllDefaults(nv::DrsSessionHandle handle) {
  Call call("NvAPI_DRS_RestoreAllDefaults");
  nv::DrsSession* session = call.proceed() ? call.session(handle) : nullptr;
  if (!session) return call.status;
  // Every setting in the session is marked changed, so a later save writes all the defaults over
  // the values saved for those ids.
  for (auto& [id, s] : session->settings) {
    s.value = s.defaultValue;
    session->changed.insert(id);
  }
  return nv::kOk;
}

NvStatus getDriverAndBranchVersion(NvU32* driverVersion, nv::ShortString branch) {
  Call call("NvAPI_SYS_GetDriverAndBranchVersion");
  if (!call.proceed()) return call.status;
  if (!driverVersion || !branch) return nv::kInvalidArgument;
  // Both values come straight from the profile's nvapi entry.
  const auto& nvapi = call.machine->libraries.nvapi;
  *driverVersion = nvapi.driverVersion;
  copyCut(nvapi.branch, branch);
  return nv::kOk;
}

NvStatus getDisplayDriverInfo(nv::DisplayDriverInfo* info) {
  Call call("NvAPI_SYS_GetDisplayDriverInfo");
  if (!call.proceed()) return call.status;
  if (!info) return nv::kInvalidArgument;
  // The struct version is checked before any field is written.
  if (info->version != nv::kDisplayDriverInfoVersion) return nv::kIncompatibleStructVersion;
  const auto& nvapi = call.machine->libraries.nvapi;
  info->driverVersion = nvapi.driverVersion;
  copyCut(nvapi.branch, info->branchString);
  // Only the DCH flag is ever set, and only when the profile says dch.
  info->flags = nvapi.dch ? nv::kDchDriverFlag : 0;
  return nv::kOk;
}

// Maps an interface id to its function; null for any id not listed.
void* functionFor(NvU32 id) {
  switch (id) {
    case nv::kInitializeId: return reinterpret_cast<void*>(&initialize);
    case nv::kUnloadId: return reinterpret_cast<void*>(&unload);
    case nv::kGetErrorMessageId: return reinterpret_cast<void*>(&getErrorMessage);
    case nv::kDrsCreateSessionId: return reinterpret_cast<void*>(&createSession);
    case nv::kDrsDestroySessionId: return reinterpret_cast<void*>(&destroySession);
    case nv::kDrsLoadSettingsId: return reinterpret_cast<void*>(&loadSettings);
    case nv::kDrsSaveSettingsId: return reinterpret_cast<void*>(&saveSettings);
    case nv::kDrsGetBaseProfileId: return reinterpret_cast<void*>(&getBaseProfile);
    case nv::kDrsGetSettingId: return reinterpret_cast<void*>(&getSetting);
    case nv::kDrsSetSettingId: return reinterpret_cast<void*>(&setSetting);
    case nv::kDrsRestoreAllDefaultsId: return reinterpret_cast<void*>(&restoreAllDefaults);
    case nv::kSysGetDriverAndBranchVersionId: return reinterpret_cast<void*>(&getDriverAndBranchVersion);
    case nv::kSysGetDisplayDriverInfoId: return reinterpret_cast<void*>(&getDisplayDriverInfo);
    default: return nullptr;
  }
}

// The handed-out functions must have exactly the types the program calls them through.
static_assert(std::is_same_v<decltype(&initialize), nv::InitializeFn>);
static_assert(std::is_same_v<decltype(&unload), nv::UnloadFn>);
static_assert(std::is_same_v<decltype(&getErrorMessage), nv::GetErrorMessageFn>);
static_assert(std::is_same_v<decltype(&createSession), nv::DrsCreateSessionFn>);
static_assert(std::is_same_v<decltype(&destroySession), nv::DrsDestroySessionFn>);
static_assert(std::is_same_v<decltype(&loadSettings), nv::DrsLoadSettingsFn>);
static_assert(std::is_same_v<decltype(&saveSettings), nv::DrsSaveSettingsFn>);
static_assert(std::is_same_v<decltype(&getBaseProfile), nv::DrsGetBaseProfileFn>);
static_assert(std::is_same_v<decltype(&getSetting), nv::DrsGetSettingFn>);
static_assert(std::is_same_v<decltype(&setSetting), nv::DrsSetSettingFn>);
static_assert(std::is_same_v<decltype(&restoreAllDefaults), nv::DrsRestoreAllDefaultsFn>);
static_assert(std::is_same_v<decltype(&getDriverAndBranchVersion), nv::SysGetDriverAndBranchVersionFn>);
static_assert(std::is_same_v<decltype(&getDisplayDriverInfo), nv::SysGetDisplayDriverInfoFn>);

}  // namespace

// An unknown id is refused before the lock is taken or the profile is read.
extern "C" void* nvapi_QueryInterface(NvU32 interfaceId) {
  void* function = functionFor(interfaceId);
  if (!function) return nullptr;
  InterfaceState& state = interfaceState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Without a machine every function is there and answers NVAPI_ERROR.
  const std::optional<platform::MachineProfile> machine = loadMachine(state);
  if (!machine) return function;
  // A listed function is withheld when the profile names it in missingInterfaces; an id that
  // kInterfaces does not list is never withheld.
  for (const nv::Interface& known : nv::kInterfaces) {
    if (known.id != interfaceId) continue;
    for (const std::string& missing : machine->libraries.nvapi.missingInterfaces)
      if (missing == known.name) return nullptr;
  }
  return function;
}

static_assert(std::is_same_v<decltype(&nvapi_QueryInterface), nv::QueryInterfaceFn>);
