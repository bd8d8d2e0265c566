#pragma once

#include <cstdint>

// The part of Intel's oneVPL dispatcher C interface that the program calls
// through addresses resolved at run time. Same names, types and layout as the
// vendor's headers; the testbed's stand-in dispatcher checks the layout
// against them when it is built.
namespace platform::vpl {

using mfxU16 = std::uint16_t;
using mfxU32 = std::uint32_t;
using mfxStatus = std::int32_t;

inline constexpr mfxStatus MFX_ERR_NONE = 0;
inline constexpr mfxStatus MFX_ERR_UNKNOWN = -1;
inline constexpr mfxStatus MFX_ERR_NULL_PTR = -2;
inline constexpr mfxStatus MFX_ERR_UNSUPPORTED = -3;
inline constexpr mfxStatus MFX_ERR_NOT_ENOUGH_BUFFER = -5;
inline constexpr mfxStatus MFX_ERR_NOT_FOUND = -9;

inline constexpr mfxU16 MFX_MEDIA_INTEGRATED = 0;
inline constexpr mfxU16 MFX_MEDIA_DISCRETE = 1;
inline constexpr mfxU16 MFX_MEDIA_UNKNOWN = 0xffff;

#pragma pack(push, 4)
struct mfxPlatform {
  mfxU16 CodeName;
  mfxU16 DeviceId;
  mfxU16 MediaAdapterType;
  mfxU16 reserved[13];
};

struct mfxAdapterInfo {
  mfxPlatform Platform;
  mfxU32 Number;
  mfxU16 reserved[14];
};
#pragma pack(pop)

#pragma pack(push, 8)
struct mfxAdaptersInfo {
  mfxAdapterInfo* Adapters;
  mfxU32 NumAlloc;
  mfxU32 NumActual;
  mfxU16 reserved[4];
};
#pragma pack(pop)

// Workload description; the program always passes none (all adapters).
struct mfxComponentInfo;

// Calls through these types reach the vendor's functions, which are declared
// with the vendor's own (layout-identical) types; clang's function-type check
// would read every such call as a mismatch.
#if defined(__clang__)
#define LUMO_CALLS_VENDOR_C_API __attribute__((no_sanitize("function")))
#else
#define LUMO_CALLS_VENDOR_C_API
#endif

using MFXQueryAdaptersNumberFn = mfxStatus (*)(mfxU32* num_adapters);
using MFXQueryAdaptersFn = mfxStatus (*)(mfxComponentInfo* input_info, mfxAdaptersInfo* adapters);

}  // namespace platform::vpl
