#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// A COM/Windows result code: negative means failure.
using HResult = std::int32_t;

constexpr HResult hresultFromBits(std::uint32_t bits) { return static_cast<HResult>(bits); }
constexpr bool succeeded(HResult hr) { return hr >= 0; }
constexpr bool failed(HResult hr) { return hr < 0; }

namespace hresult {
inline constexpr HResult kOk = 0;
inline constexpr HResult kNotImplemented = hresultFromBits(0x80004001);          // E_NOTIMPL
inline constexpr HResult kNoInterface = hresultFromBits(0x80004002);             // E_NOINTERFACE
inline constexpr HResult kFail = hresultFromBits(0x80004005);                    // E_FAIL
inline constexpr HResult kOutOfMemory = hresultFromBits(0x8007000E);             // E_OUTOFMEMORY
inline constexpr HResult kInvalidArg = hresultFromBits(0x80070057);              // E_INVALIDARG
inline constexpr HResult kModuleNotFound = hresultFromBits(0x8007007E);          // from ERROR_MOD_NOT_FOUND
inline constexpr HResult kProcNotFound = hresultFromBits(0x8007007F);            // from ERROR_PROC_NOT_FOUND
inline constexpr HResult kDxgiInvalidCall = hresultFromBits(0x887A0001);         // DXGI_ERROR_INVALID_CALL
inline constexpr HResult kDxgiNotFound = hresultFromBits(0x887A0002);            // DXGI_ERROR_NOT_FOUND
inline constexpr HResult kDxgiUnsupported = hresultFromBits(0x887A0004);         // DXGI_ERROR_UNSUPPORTED
inline constexpr HResult kDxgiDeviceRemoved = hresultFromBits(0x887A0005);       // DXGI_ERROR_DEVICE_REMOVED
inline constexpr HResult kDxgiDeviceHung = hresultFromBits(0x887A0006);          // DXGI_ERROR_DEVICE_HUNG
inline constexpr HResult kDxgiDeviceReset = hresultFromBits(0x887A0007);         // DXGI_ERROR_DEVICE_RESET
inline constexpr HResult kDxgiDriverInternalError = hresultFromBits(0x887A0020); // DXGI_ERROR_DRIVER_INTERNAL_ERROR
inline constexpr HResult kDxgiNotCurrentlyAvailable = hresultFromBits(0x887A0022);
}  // namespace hresult

// The system's message text for a code, as FormatMessage gives it (without
// the trailing line break); codes it does not know read "Unknown error 0x%08X".
std::string hresultMessage(HResult hr);

// "0x887A0004" for diagnostics.
std::string hresultHex(HResult hr);

// The code for a symbolic name of the table above ("DXGI_ERROR_UNSUPPORTED",
// "E_INVALIDARG", ...) or for hexadecimal text ("0x887A0004").
std::optional<HResult> parseHresult(const std::string& text);

}  // namespace platform
