#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The part of NVIDIA's driver interface (nvapi64.dll) that the program calls.
// The library exports one entry point, nvapi_QueryInterface, which hands out
// every other function by a 32-bit interface ID.
namespace platform::nvapi {

using NvU32 = std::uint32_t;
using NvStatus = std::int32_t;

inline constexpr NvStatus kOk = 0;
inline constexpr NvStatus kError = -1;
inline constexpr NvStatus kLibraryNotFound = -2;
inline constexpr NvStatus kNoImplementation = -3;
inline constexpr NvStatus kApiNotInitialized = -4;
inline constexpr NvStatus kInvalidArgument = -5;
inline constexpr NvStatus kIncompatibleStructVersion = -9;
inline constexpr NvStatus kSettingNotFound = -160;

// Interface IDs, asked for through nvapi_QueryInterface.
inline constexpr NvU32 kInitializeId = 0x0150E828;
inline constexpr NvU32 kUnloadId = 0xD22BDD7E;
inline constexpr NvU32 kGetErrorMessageId = 0x6C2D048C;
inline constexpr NvU32 kDrsCreateSessionId = 0x0694D52E;
inline constexpr NvU32 kDrsDestroySessionId = 0xDAD9CFF8;
inline constexpr NvU32 kDrsLoadSettingsId = 0x375DBD6B;
inline constexpr NvU32 kDrsSaveSettingsId = 0xFCBC7E14;
inline constexpr NvU32 kDrsGetBaseProfileId = 0xDA8466A0;
inline constexpr NvU32 kDrsGetSettingId = 0x73BF8338;
inline constexpr NvU32 kDrsSetSettingId = 0x577DD202;
inline constexpr NvU32 kDrsRestoreAllDefaultsId = 0x5927B094;
inline constexpr NvU32 kSysGetDriverAndBranchVersionId = 0x2926AAAD;
inline constexpr NvU32 kSysGetDisplayDriverInfoId = 0x721FACEB;

struct Interface {
  std::string_view name;
  NvU32 id;
};

// Every function the program obtains, by the name machine profiles use for it.
inline constexpr std::array<Interface, 13> kInterfaces{{
    {"NvAPI_Initialize", kInitializeId},
    {"NvAPI_Unload", kUnloadId},
    {"NvAPI_GetErrorMessage", kGetErrorMessageId},
    {"NvAPI_DRS_CreateSession", kDrsCreateSessionId},
    {"NvAPI_DRS_DestroySession", kDrsDestroySessionId},
    {"NvAPI_DRS_LoadSettings", kDrsLoadSettingsId},
    {"NvAPI_DRS_SaveSettings", kDrsSaveSettingsId},
    {"NvAPI_DRS_GetBaseProfile", kDrsGetBaseProfileId},
    {"NvAPI_DRS_GetSetting", kDrsGetSettingId},
    {"NvAPI_DRS_SetSetting", kDrsSetSettingId},
    {"NvAPI_DRS_RestoreAllDefaults", kDrsRestoreAllDefaultsId},
    {"NvAPI_SYS_GetDriverAndBranchVersion", kSysGetDriverAndBranchVersionId},
    {"NvAPI_SYS_GetDisplayDriverInfo", kSysGetDisplayDriverInfoId},
}};

inline constexpr char kQueryInterfaceName[] = "nvapi_QueryInterface";

// Records carry their size in the low 16 bits of their version and the
// layout's revision above it.
constexpr NvU32 structVersion(std::size_t size, NvU32 revision) {
  return static_cast<NvU32>(size) | (revision << 16);
}

// Opaque handles of a settings session and of a profile inside it.
struct DrsSession;
struct DrsProfile;
using DrsSessionHandle = DrsSession*;
using DrsProfileHandle = DrsProfile*;

inline constexpr std::size_t kUnicodeStringMax = 2048;  // UTF-16 units, terminator included
inline constexpr std::size_t kBinaryDataMax = 4096;
inline constexpr std::size_t kShortStringMax = 64;      // messages and branch names, terminator included

using ShortString = char[kShortStringMax];

enum DrsSettingType : NvU32 {
  kDwordType = 0,
  kBinaryType = 1,
  kStringType = 2,
  kWideStringType = 3,
};

enum DrsSettingLocation : NvU32 {
  kCurrentProfileLocation = 0,
  kGlobalProfileLocation = 1,
  kBaseProfileLocation = 2,
  kDefaultProfileLocation = 3,
};

struct DrsBinary {
  NvU32 length;
  std::uint8_t data[kBinaryDataMax];
};

// A setting's value; the program reads and writes only DWORD settings.
union DrsSettingValue {
  NvU32 dword;
  DrsBinary binary;
  char16_t wideString[kUnicodeStringMax];
};

struct DrsSetting {
  NvU32 version;
  char16_t settingName[kUnicodeStringMax];
  NvU32 settingId;
  NvU32 settingType;      // DrsSettingType
  NvU32 settingLocation;  // DrsSettingLocation
  NvU32 isCurrentPredefined;
  NvU32 isPredefinedValid;
  DrsSettingValue predefinedValue;
  DrsSettingValue currentValue;
};
static_assert(sizeof(DrsSettingValue) == 4100);
static_assert(sizeof(DrsSetting) == 0x3020);
inline constexpr NvU32 kDrsSettingVersion = structVersion(sizeof(DrsSetting), 1);
static_assert(kDrsSettingVersion == 0x13020);

inline constexpr NvU32 kDchDriverFlag = 1;

struct DisplayDriverInfo {
  NvU32 version;
  NvU32 driverVersion;
  ShortString branchString;
  NvU32 flags;  // kDchDriverFlag: a DCH driver
};
static_assert(sizeof(DisplayDriverInfo) == 0x4C);
inline constexpr NvU32 kDisplayDriverInfoVersion = structVersion(sizeof(DisplayDriverInfo), 1);
static_assert(kDisplayDriverInfoVersion == 0x1004C);

using QueryInterfaceFn = void* (*)(NvU32 interfaceId);

using InitializeFn = NvStatus (*)();
using UnloadFn = NvStatus (*)();
using GetErrorMessageFn = NvStatus (*)(NvStatus status, ShortString message);
using DrsCreateSessionFn = NvStatus (*)(DrsSessionHandle* session);
using DrsDestroySessionFn = NvStatus (*)(DrsSessionHandle session);
using DrsLoadSettingsFn = NvStatus (*)(DrsSessionHandle session);
using DrsSaveSettingsFn = NvStatus (*)(DrsSessionHandle session);
using DrsGetBaseProfileFn = NvStatus (*)(DrsSessionHandle session, DrsProfileHandle* profile);
using DrsGetSettingFn = NvStatus (*)(DrsSessionHandle session, DrsProfileHandle profile, NvU32 settingId,
                                     DrsSetting* setting);
using DrsSetSettingFn = NvStatus (*)(DrsSessionHandle session, DrsProfileHandle profile, DrsSetting* setting);
using DrsRestoreAllDefaultsFn = NvStatus (*)(DrsSessionHandle session);
using SysGetDriverAndBranchVersionFn = NvStatus (*)(NvU32* driverVersion, ShortString branch);
using SysGetDisplayDriverInfoFn = NvStatus (*)(DisplayDriverInfo* info);

// Driver settings of the base profile the program reads, with the names the
// driver reports for them.
inline constexpr NvU32 kAnisoModeSelectorId = 0x10D2BB16;
inline constexpr NvU32 kAnisoModeLevelId = 0x101E61A9;
inline constexpr NvU32 kFxaaEnableId = 0x1074C972;
inline constexpr NvU32 kUnusedSettingId = 0x0005F511;
inline constexpr NvU32 kGsyncApplicationModeId = 0x1194F158;

struct KnownSetting {
  NvU32 id;
  std::string_view name;
};

inline constexpr std::array<KnownSetting, 4> kKnownSettings{{
    {kAnisoModeSelectorId, "Anisotropic filtering mode"},
    {kAnisoModeLevelId, "Anisotropic filtering setting"},
    {kFxaaEnableId, "Enable FXAA"},
    {kGsyncApplicationModeId, "G-SYNC application mode"},
}};

// The driver's name of a setting the program reads; empty for any other.
constexpr std::string_view knownSettingName(NvU32 id) {
  for (const KnownSetting& s : kKnownSettings)
    if (s.id == id) return s.name;
  return {};
}

}  // namespace platform::nvapi
