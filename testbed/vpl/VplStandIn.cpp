// Stand-in for Intel's oneVPL dispatcher: the two adapter queries, answered
// from the "libraries" section of the machine profile named by
// LUMO_MACHINE_PROFILE. The profile is read on every call, so a test may load
// the library once and change machines between calls. A call the profile names
// in "hang_at" blocks for good, as a call into a hung driver does; with
// "hang_device_id" only in the card probe for that device.
#include <vpl/mfxadapter.h>
#include <vpl/mfxdispatcher.h>

#include <cstddef>
#include <cstdio>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/VplDispatcher.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/SimulatedCrash.h"

namespace {

namespace mirror = platform::vpl;

// The program declares the dispatcher's interface itself; it must match the
// vendor's headers exactly.
static_assert(sizeof(mirror::mfxStatus) == sizeof(mfxStatus));
static_assert(sizeof(mirror::mfxPlatform) == sizeof(mfxPlatform));
static_assert(offsetof(mirror::mfxPlatform, CodeName) == offsetof(mfxPlatform, CodeName));
static_assert(offsetof(mirror::mfxPlatform, DeviceId) == offsetof(mfxPlatform, DeviceId));
static_assert(offsetof(mirror::mfxPlatform, MediaAdapterType) == offsetof(mfxPlatform, MediaAdapterType));
static_assert(sizeof(mirror::mfxAdapterInfo) == sizeof(mfxAdapterInfo));
static_assert(alignof(mirror::mfxAdapterInfo) == alignof(mfxAdapterInfo));
static_assert(offsetof(mirror::mfxAdapterInfo, Platform) == offsetof(mfxAdapterInfo, Platform));
static_assert(offsetof(mirror::mfxAdapterInfo, Number) == offsetof(mfxAdapterInfo, Number));
static_assert(sizeof(mirror::mfxAdaptersInfo) == sizeof(mfxAdaptersInfo));
static_assert(offsetof(mirror::mfxAdaptersInfo, Adapters) == offsetof(mfxAdaptersInfo, Adapters));
static_assert(offsetof(mirror::mfxAdaptersInfo, NumAlloc) == offsetof(mfxAdaptersInfo, NumAlloc));
static_assert(offsetof(mirror::mfxAdaptersInfo, NumActual) == offsetof(mfxAdaptersInfo, NumActual));
static_assert(mirror::MFX_ERR_NOT_ENOUGH_BUFFER == MFX_ERR_NOT_ENOUGH_BUFFER);
static_assert(mirror::MFX_ERR_NOT_FOUND == MFX_ERR_NOT_FOUND);
static_assert(mirror::MFX_ERR_NULL_PTR == MFX_ERR_NULL_PTR);
static_assert(mirror::MFX_ERR_UNKNOWN == MFX_ERR_UNKNOWN);
static_assert(mirror::MFX_MEDIA_DISCRETE == MFX_MEDIA_DISCRETE);
static_assert(mirror::MFX_MEDIA_INTEGRATED == MFX_MEDIA_INTEGRATED);

// The dispatcher part of the machine this process runs on; nothing when
// there is no profile or it cannot be loaded (said once on standard error).
std::optional<platform::LibrariesProfile::Vpl> machineVpl() {
  const char* path = std::getenv("LUMO_MACHINE_PROFILE");
  if (!path || !*path) {
    std::fprintf(stderr, "libvpl stand-in: no machine profile (LUMO_MACHINE_PROFILE is not set)\n");
    return std::nullopt;
  }
  platform::ProfileLoadResult loaded = platform::loadMachineProfile(path);
  if (!loaded.ok) {
    std::fprintf(stderr, "libvpl stand-in: %s\n", loaded.error.c_str());
    return std::nullopt;
  }
  return std::move(loaded.profile.libraries.vpl);
}

// The card this process probes: the argument after "-check_intel_discrete_card"
// on its own command line; nothing in any other process.
std::optional<std::uint16_t> probedDeviceId() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] != "-check_intel_discrete_card") continue;
    const std::string& id = arguments[i + 1];
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value, 16);
    if (error == std::errc() && end == id.data() + id.size() && !id.empty()) return value;
  }
  return std::nullopt;
}

void hangIfTheMachineDoes(const platform::LibrariesProfile::Vpl& vpl, const char* call) {
  if (vpl.hangAt != call) return;
  if (vpl.hangDeviceId && probedDeviceId() != vpl.hangDeviceId) return;
  platform::profile::simulateDriverHang(call);
}

}  // namespace

extern "C" {

mfxStatus MFX_CDECL MFXQueryAdaptersNumber(mfxU32* num_adapters) {
  if (!num_adapters) return MFX_ERR_NULL_PTR;
  const auto vpl = machineVpl();
  if (!vpl) return MFX_ERR_UNKNOWN;
  hangIfTheMachineDoes(*vpl, "query_adapters_number");
  if (vpl->queryAdaptersNumberStatus != MFX_ERR_NONE) return static_cast<mfxStatus>(vpl->queryAdaptersNumberStatus);
  *num_adapters = static_cast<mfxU32>(vpl->adapters.size());
  return MFX_ERR_NONE;
}

// The workload description is not looked at: every adapter suits every workload here.
mfxStatus MFX_CDECL MFXQueryAdapters(mfxComponentInfo* /*input_info*/, mfxAdaptersInfo* adapters) {
  if (!adapters) return MFX_ERR_NULL_PTR;
  const auto vpl = machineVpl();
  if (!vpl) return MFX_ERR_UNKNOWN;
  hangIfTheMachineDoes(*vpl, "query_adapters");
  if (vpl->queryAdaptersStatus != MFX_ERR_NONE) return static_cast<mfxStatus>(vpl->queryAdaptersStatus);
  if (vpl->adapters.empty()) return MFX_ERR_NOT_FOUND;
  if (adapters->NumAlloc < vpl->adapters.size()) return MFX_ERR_NOT_ENOUGH_BUFFER;
  if (!adapters->Adapters) return MFX_ERR_NULL_PTR;
  mfxU32 filled = 0;
  for (const auto& a : vpl->adapters) {
    mfxAdapterInfo info{};
    info.Platform.CodeName = a.platformCodeName;
    info.Platform.DeviceId = a.deviceId;
    info.Platform.MediaAdapterType = a.mediaAdapterType;
    info.Number = a.number;
    adapters->Adapters[filled++] = info;
  }
  adapters->NumActual = filled;
  return MFX_ERR_NONE;
}

}  // extern "C"
