#include "platform/Hresult.h"

#include <cstdio>

namespace platform {

namespace {

struct KnownCode {
  HResult code;
  const char* name;
  const char* text;
};

// The codes the Direct3D and OpenGL paths can meet, with the system's wording.
constexpr KnownCode kKnown[] = {
    {hresult::kOk, "S_OK", "The operation completed successfully."},
    {hresult::kNotImplemented, "E_NOTIMPL", "Not implemented"},
    {hresult::kNoInterface, "E_NOINTERFACE", "No such interface supported"},
    {hresult::kFail, "E_FAIL", "Unspecified error"},
    {hresult::kOutOfMemory, "E_OUTOFMEMORY", "Not enough memory resources are available to complete this operation."},
    {hresult::kInvalidArg, "E_INVALIDARG", "The parameter is incorrect."},
    {hresult::kModuleNotFound, "ERROR_MOD_NOT_FOUND", "The specified module could not be found."},
    {hresult::kProcNotFound, "ERROR_PROC_NOT_FOUND", "The specified procedure could not be found."},
    {hresult::kDxgiInvalidCall, "DXGI_ERROR_INVALID_CALL",
     "The application made a call that is invalid. Either the parameters of the call or the state of some object "
     "was incorrect."},
    {hresult::kDxgiNotFound, "DXGI_ERROR_NOT_FOUND",
     "The object was not found. If calling IDXGIFactory::EnumAdaptes, there is no adapter with the specified "
     "ordinal."},
    {hresult::kDxgiUnsupported, "DXGI_ERROR_UNSUPPORTED",
     "The requested functionality is not supported by the device or the driver."},
    {hresult::kDxgiDeviceRemoved, "DXGI_ERROR_DEVICE_REMOVED",
     "The GPU device instance has been suspended. Use GetDeviceRemovedReason to determine the appropriate action."},
    {hresult::kDxgiDeviceHung, "DXGI_ERROR_DEVICE_HUNG",
     "The GPU will not respond to more commands, most likely because of an invalid command passed by the calling "
     "application."},
    {hresult::kDxgiDeviceReset, "DXGI_ERROR_DEVICE_RESET",
     "The GPU will not respond to more commands, most likely because some other application submitted invalid "
     "commands."},
    {hresult::kDxgiDriverInternalError, "DXGI_ERROR_DRIVER_INTERNAL_ERROR",
     "An internal issue prevented the driver from carrying out the specified operation."},
    {hresult::kDxgiNotCurrentlyAvailable, "DXGI_ERROR_NOT_CURRENTLY_AVAILABLE",
     "The resource or request is not currently available, but it might become available later."},
};

}  // namespace

std::string hresultHex(HResult hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
  return buffer;
}

std::string hresultMessage(HResult hr) {
  for (const KnownCode& known : kKnown) {
    if (known.code == hr) return known.text;
  }
  return "Unknown error " + hresultHex(hr);
}

std::optional<HResult> parseHresult(const std::string& text) {
  for (const KnownCode& known : kKnown) {
    if (text == known.name) return known.code;
  }
  if (text.size() != 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  std::uint32_t bits = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    bits = bits << 4 | digit;
  }
  return hresultFromBits(bits);
}

}  // namespace platform
