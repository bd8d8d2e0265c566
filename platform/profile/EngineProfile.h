#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace profile {
class JsonFieldReader;
}

// The "engine" section of a machine profile: how the host's video-editing
// engine answers each call. The defaults are a healthy engine. Which exports
// exist is the "libraries" section's business.
struct EngineProfile {
  std::int32_t lumosdkInit = 0;     // lumosdkInit(true); >= 0 initialised
  std::int32_t checkHWDevices = 0;  // low 4 bits: failure bits

  bool lumoUtils = true;  // getLumoUtils gives an object
  struct CbrAdapter {
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::int32_t result = 0;
  };
  std::vector<CbrAdapter> cbrAdapters;  // checkCbrSupport per adapter
  std::int32_t cbrResult = 0;           // for adapters not listed

  bool createHelper = true;  // getLumoCreateHelper gives an object
  bool editor = true;        // createEditor gives an editor
  std::int32_t editorInit = 0;
  bool infoGetter = true;  // getEditorInfoGetter gives an object
  struct RenderGpu {
    std::int32_t result = 0;  // getRenderGpuInfo
    // Unset: taken from the machine's first DXGI adapter.
    std::optional<std::string> name;
    std::optional<std::uint32_t> vendorId;
    std::optional<std::uint32_t> deviceId;
  } renderGpu;

  bool commonUtils = true;  // the core library's getLumoCommonUtils gives an object
  bool openGl33 = true;     // supportsOpenGL33

  // checkCbrSupport's answer for the adapter with these IDs.
  std::int32_t cbrResultFor(std::uint32_t vendorId, std::uint32_t deviceId) const;
};

void readEngineProfile(profile::JsonFieldReader& section, EngineProfile& into);

}  // namespace platform
