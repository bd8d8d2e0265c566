#pragma once

#include <cstdint>
#include <vector>

namespace render_probe {

// The Direct3D probes create these two shader-model-5.0 shaders; a device
// below feature level 11_0 refuses them. Assembled on first use.

// vs_5_0, 736 bytes: SV_VertexId in; TEXCOORD0 (float2) and SV_Position out;
// a full-screen triangle from the vertex index.
const std::vector<std::uint8_t>& fullScreenTriangleVertexShader();

// ps_5_0, 616 bytes: sampler "samp", Texture2D<float4> "tex"; TEXCOORD0 in,
// SV_Target out; samples the texture and returns.
const std::vector<std::uint8_t>& textureSamplePixelShader();

}  // namespace render_probe
