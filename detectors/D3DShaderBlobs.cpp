#include "detectors/D3DShaderBlobs.h"

#include "detectors/DxbcAssembler.h"

namespace render_probe {

namespace {

using namespace dxbc_assembler;
using RT = RegisterType;

// struct VsOut { float2 uv : TEXCOORD0; float4 position : SV_Position; };
// VsOut main(uint id : SV_VertexId)
// {
//     float2 bits = float2(id & 1, (id >> 1) & 1);
//     VsOut o;
//     o.uv = bits * 2;                                                    // (0,0) (2,0) (0,2)
//     o.position = float4(bits * float2(4, -4) + float2(-1, 1), 0, 1);    // (-1,1) (3,1) (-1,-3)
//     return o;
// }
Shader vertexShaderSource() {
  Shader s;
  s.type = platform::dxbc::ProgramType::Vertex;
  s.creator = "LumoDetector DXBC assembler 1.0: full-screen triangle from the vertex index";
  s.inputs = {{"SV_VertexId", 0, kNameVertexId, kComponentUint32, 0, 0x1, 0x1}};
  s.outputs = {{"TEXCOORD", 0, kNameUndefined, kComponentFloat32, 0, 0x3, 0xC},
               {"SV_Position", 0, kNamePosition, kComponentFloat32, 1, 0xF, 0x0}};
  s.program = {
      dclGlobalFlags(kGlobalFlagRefactoringAllowed),
      dclInputSgv(dst(RT::Input, 0, "x"), kNameVertexId),
      dclOutput(dst(RT::Output, 0, "xy")),
      dclOutputSiv(dst(RT::Output, 1, "xyzw"), kNamePosition),
      dclTemps(1),
      // ubfe r0.xy, l(1, 1, 0, 0), l(0, 1, 0, 0), v0.xxxx
      alu(opcode::kUbfe, Kind::Uint,
          {dst(RT::Temp, 0, "xy"), immBits(1, 1, 0, 0), immBits(0, 1, 0, 0), src(RT::Input, 0, "xxxx")}),
      // utof r0.xy, r0.xyxx
      alu(opcode::kUtof, Kind::Conversion, {dst(RT::Temp, 0, "xy"), src(RT::Temp, 0, "xyxx")}),
      // add o0.xy, r0.xyxx, r0.xyxx
      alu(opcode::kAdd, Kind::Float, {dst(RT::Output, 0, "xy"), src(RT::Temp, 0, "xyxx"), src(RT::Temp, 0, "xyxx")}),
      // mad o1.xyzw, r0.xyxx, l(4.0, -4.0, 0, 0), l(-1.0, 1.0, 0, 1.0)
      alu(opcode::kMad, Kind::Float,
          {dst(RT::Output, 1, "xyzw"), src(RT::Temp, 0, "xyxx"), imm(4.0f, -4.0f, 0.0f, 0.0f),
           imm(-1.0f, 1.0f, 0.0f, 1.0f)}),
      ret(),
  };
  return s;
}

// SamplerState samp;
// Texture2D<float4> tex;
// float4 main(float2 uv : TEXCOORD0) : SV_Target { return tex.Sample(samp, uv); }
Shader pixelShaderSource() {
  Shader s;
  s.type = platform::dxbc::ProgramType::Pixel;
  s.creator = "LumoDetector DXBC assembler 1.0: sampling";
  // Samplers before textures, as reflection lists them.
  s.resources = {{"samp", 3, 0, 0, 0, 0, 1, 0},
                 // float4: D3D_SIF_TEXTURE_COMPONENTS; no sample count for a plain 2D texture
                 {"tex", 2, kReturnTypeFloat, 4, 0xFFFFFFFF, 0, 1, 0xC}};
  s.inputs = {{"TEXCOORD", 0, kNameUndefined, kComponentFloat32, 0, 0x3, 0x3}};
  s.outputs = {{"SV_Target", 0, kNameUndefined, kComponentFloat32, 0, 0xF, 0x0}};
  s.program = {
      dclGlobalFlags(kGlobalFlagRefactoringAllowed),
      dclSamplerDefault(reg(RT::Sampler, 0)),
      dclResource(kResourceTexture2D, kReturnTypeFloat, reg(RT::Resource, 0)),
      dclInputPs(kInterpolationLinear, dst(RT::Input, 0, "xy")),
      dclOutput(dst(RT::Output, 0, "xyzw")),
      // sample_indexable(texture2d)(float,float,float,float) o0.xyzw, v0.xyxx, t0.xyzw, s0
      sampleIndexable(kResourceTexture2D, kReturnTypeFloat,
                      {dst(RT::Output, 0, "xyzw"), src(RT::Input, 0, "xyxx"), src(RT::Resource, 0, "xyzw"),
                       reg(RT::Sampler, 0)}),
      ret(),
  };
  return s;
}

}  // namespace

const std::vector<std::uint8_t>& fullScreenTriangleVertexShader() {
  static const std::vector<std::uint8_t> blob = assemble(vertexShaderSource());
  return blob;
}

const std::vector<std::uint8_t>& textureSamplePixelShader() {
  static const std::vector<std::uint8_t> blob = assemble(pixelShaderSource());
  return blob;
}

}  // namespace render_probe
