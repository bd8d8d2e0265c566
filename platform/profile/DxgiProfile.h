#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dxgi.h"
#include "platform/profile/SimulatedCrash.h"

namespace platform {

namespace profile {
class JsonFieldReader;
}

// The "dxgi" section of a machine profile: the DXGI library, its adapters
// and what Direct3D 11 does on each. A result field holds 0 for success or
// the failure code the call answers.
struct DxgiProfile {
  bool library = true;             // false: "dxgi" cannot be loaded at all
  bool factory2EntryPoint = true;  // CreateDXGIFactory2 exported
  HResult factory2Result = hresult::kOk;
  HResult factory1Result = hresult::kOk;
  // Steps where the probe process crashes or hangs: "", "create_factory2", "create_factory1", "enum_adapters".
  std::string crashAt;
  profile::CrashKind crashKind = profile::CrashKind::AccessViolation;
  std::string hangAt;

  struct Adapter {
    AdapterDesc desc;
    std::optional<std::uint64_t> userModeDriverVersion;
    FeatureLevel featureLevel = FeatureLevel::Level12_1;
    HResult createDevice = hresult::kOk;
    HResult context1 = hresult::kOk;
    HResult flipDiscardSwapChain = hresult::kOk;
    HResult legacySwapChain = hresult::kOk;
    HResult vertexShader = hresult::kOk;  // forced failure; success still checks the bytecode
    HResult pixelShader = hresult::kOk;
    // "", "get_desc", "create_device", "query_context1", "create_swap_chain",
    // "create_vertex_shader", "create_pixel_shader"
    std::string crashAt;
    profile::CrashKind crashKind = profile::CrashKind::AccessViolation;
    std::string hangAt;
  };
  std::vector<Adapter> adapters;
};

void readDxgiProfile(profile::JsonFieldReader& section, DxgiProfile& into);

}  // namespace platform
