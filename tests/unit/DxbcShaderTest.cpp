#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "detectors/D3DShaderBlobs.h"
#include "detectors/DxbcAssembler.h"
#include "platform/Dxbc.h"
#include "platform/Dxgi.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"

namespace {

using platform::dxbc::Problem;
using platform::dxbc::ProgramType;
using Blob = std::vector<std::uint8_t>;

std::uint32_t u32(const Blob& blob, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, blob.data() + at, 4);
  return value;
}

// Semantic names of a signature chunk, in element order.
std::vector<std::string> semantics(const Blob& blob, const platform::dxbc::Chunk& chunk) {
  std::vector<std::string> names;
  const std::uint32_t count = u32(blob, chunk.offset);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t nameOffset = u32(blob, chunk.offset + 8 + 24 * i);
    names.emplace_back(reinterpret_cast<const char*>(blob.data() + chunk.offset + nameOffset));
  }
  return names;
}

Problem check(const Blob& blob, ProgramType type, unsigned major = 5, unsigned minor = 0) {
  return platform::dxbc::checkShader(blob.data(), blob.size(), type, major, minor);
}

TEST(ShaderBlobs, LayoutOfTheTwoShaders) {
  const struct {
    const char* name;
    const Blob& blob;
    std::size_t size;
    ProgramType type;
    std::uint32_t instructions;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
  } cases[] = {
      {"vertex", render_probe::fullScreenTriangleVertexShader(), 736, ProgramType::Vertex, 5,
       {"SV_VertexId"}, {"TEXCOORD", "SV_Position"}},
      {"pixel", render_probe::textureSamplePixelShader(), 616, ProgramType::Pixel, 2, {"TEXCOORD"}, {"SV_Target"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.blob.size(), c.size);
    const auto parsed = platform::dxbc::parse(c.blob.data(), c.blob.size());
    ASSERT_EQ(parsed.problem, Problem::None) << platform::dxbc::describe(parsed.problem);
    std::vector<std::uint32_t> order;
    for (const auto& chunk : parsed.container.chunks) order.push_back(chunk.fourCc);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{platform::dxbc::kRdef, platform::dxbc::kIsgn, platform::dxbc::kOsgn,
                                                 platform::dxbc::kShex, platform::dxbc::kStat}));
    const auto version = platform::dxbc::programVersion(c.blob.data(), parsed.container);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->type, c.type);
    EXPECT_EQ(version->major, 5u);
    EXPECT_EQ(version->minor, 0u);
    EXPECT_EQ(u32(c.blob, parsed.container.find(platform::dxbc::kStat)->offset), c.instructions);
    EXPECT_EQ(parsed.container.find(platform::dxbc::kStat)->size, 148u) << "shader model 5 statistics";
    EXPECT_EQ(semantics(c.blob, *parsed.container.find(platform::dxbc::kIsgn)), c.inputs);
    EXPECT_EQ(semantics(c.blob, *parsed.container.find(platform::dxbc::kOsgn)), c.outputs);
    // The reflection chunk names the same program type and model.
    const std::uint32_t target = u32(c.blob, parsed.container.find(platform::dxbc::kRdef)->offset + 16);
    EXPECT_EQ(target, (c.type == ProgramType::Vertex ? 0xFFFE0500u : 0xFFFF0500u));
  }
}

TEST(ShaderBlobs, PixelShaderBindsSamplerAndTexture) {
  const Blob& ps = render_probe::textureSamplePixelShader();
  const auto parsed = platform::dxbc::parse(ps.data(), ps.size());
  const auto* rdef = parsed.container.find(platform::dxbc::kRdef);
  ASSERT_TRUE(rdef);
  ASSERT_EQ(u32(ps, rdef->offset + 8), 2u);
  const std::uint32_t bindings = u32(ps, rdef->offset + 12);
  const auto name = [&](int i) {
    const std::uint32_t nameOffset = u32(ps, rdef->offset + bindings + 32 * i);
    return std::string(reinterpret_cast<const char*>(ps.data() + rdef->offset + nameOffset));
  };
  EXPECT_EQ(name(0), "samp");
  EXPECT_EQ(u32(ps, rdef->offset + bindings + 4), 3u) << "sampler";
  EXPECT_EQ(name(1), "tex");
  EXPECT_EQ(u32(ps, rdef->offset + bindings + 32 + 4), 2u) << "texture";
  EXPECT_EQ(u32(ps, rdef->offset + bindings + 32 + 12), 4u) << "2D";
}

TEST(ShaderBlobs, DevicesCheckTypeAndModel) {
  const Blob& vs = render_probe::fullScreenTriangleVertexShader();
  const Blob& ps = render_probe::textureSamplePixelShader();
  EXPECT_EQ(check(vs, ProgramType::Vertex), Problem::None);
  EXPECT_EQ(check(ps, ProgramType::Pixel), Problem::None);
  EXPECT_EQ(check(vs, ProgramType::Pixel), Problem::WrongProgramType);
  EXPECT_EQ(check(ps, ProgramType::Vertex), Problem::WrongProgramType);
  EXPECT_EQ(check(vs, ProgramType::Vertex, 4, 1), Problem::UnsupportedModel);
  EXPECT_EQ(check(ps, ProgramType::Pixel, 4, 0), Problem::UnsupportedModel);
}

TEST(ShaderBlobs, EveryCorruptedByteIsRefused) {
  const struct {
    const Blob& blob;
    ProgramType type;
  } shaders[] = {{render_probe::fullScreenTriangleVertexShader(), ProgramType::Vertex},
                 {render_probe::textureSamplePixelShader(), ProgramType::Pixel}};
  for (const auto& [original, type] : shaders) {
    for (std::size_t at = 0; at < original.size(); ++at) {
      Blob corrupted = original;
      corrupted[at] ^= 0x10;
      EXPECT_NE(check(corrupted, type), Problem::None) << "byte " << at;
    }
  }
}

TEST(ShaderBlobs, MalformedContainersAndTheirProblems) {
  const Blob& vs = render_probe::fullScreenTriangleVertexShader();
  const auto resigned = [](Blob blob) {
    const auto sum = platform::dxbc::checksum(blob.data(), blob.size());
    std::memcpy(blob.data() + 4, sum.data(), 16);
    return blob;
  };
  const auto setU32 = [](Blob blob, std::size_t at, std::uint32_t value) {
    std::memcpy(blob.data() + at, &value, 4);
    return blob;
  };
  const std::size_t shexOffset =
      platform::dxbc::parse(vs.data(), vs.size()).container.find(platform::dxbc::kShex)->offset;
  const struct {
    const char* name;
    Blob blob;
    Problem expected;
  } cases[] = {
      {"empty", {}, Problem::TooSmall},
      {"header only", Blob(vs.begin(), vs.begin() + 32), Problem::SizeMismatch},
      {"truncated", Blob(vs.begin(), vs.end() - 4), Problem::SizeMismatch},
      {"bad magic", setU32(vs, 0, platform::dxbc::fourCc('D', 'X', 'B', 'D')), Problem::BadMagic},
      {"container version 2", setU32(vs, 20, 2), Problem::BadVersion},
      {"chunk offset past the end", resigned(setU32(vs, 32, 4096)), Problem::BadChunkTable},
      {"chunk offset inside the table", resigned(setU32(vs, 32, 36)), Problem::BadChunkTable},
      {"chunk larger than the blob", resigned(setU32(vs, shexOffset - 4, 4096)), Problem::BadChunkTable},
      {"program length past its chunk", resigned(setU32(vs, shexOffset + 4, 4096)), Problem::BadProgram},
      {"no program chunk", resigned(setU32(vs, shexOffset - 8, platform::dxbc::fourCc('S', 'H', 'E', 'Y'))),
       Problem::NoProgram},
      {"shader model 5.1", resigned(setU32(vs, shexOffset, 0x00010051)), Problem::UnsupportedModel},
      {"checksum of other bytes", setU32(vs, 4, u32(vs, 4) + 1), Problem::BadChecksum},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.blob, ProgramType::Vertex), c.expected) << c.name;
  }
}

TEST(ShaderBlobs, AssemblerEncodesInstructionTokens) {
  using namespace dxbc_assembler;
  Shader s;
  s.type = ProgramType::Pixel;
  s.outputs = {{"SV_Target", 0, kNameUndefined, kComponentFloat32, 0, 0xF, 0}};
  s.program = {dclOutput(dst(RegisterType::Output, 0, "xyzw")),
               alu(opcode::kMov, Kind::Move, {dst(RegisterType::Output, 0, "xyzw"), imm(0.0f, 0.25f, 0.5f, 1.0f)}),
               ret()};
  const Blob blob = assemble(s);
  const auto parsed = platform::dxbc::parse(blob.data(), blob.size());
  ASSERT_EQ(parsed.problem, Problem::None);
  const auto* shex = parsed.container.find(platform::dxbc::kShex);
  ASSERT_TRUE(shex);
  // ps_5_0; dcl_output o0.xyzw; mov o0.xyzw, l(0, 0.25, 0.5, 1.0); ret
  const std::vector<std::uint32_t> expected = {0x00000050, 14,         0x03000065, 0x001020F2, 0,
                                               0x08000036, 0x001020F2, 0,          0x00004002, 0x00000000,
                                               0x3E800000, 0x3F000000, 0x3F800000, 0x0100003E};
  ASSERT_EQ(shex->size, expected.size() * 4);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(u32(blob, shex->offset + 4 * i), expected[i]) << i;
  const Statistics stats = statistics(s.program);
  EXPECT_EQ(stats.instructions, 2u);
  EXPECT_EQ(stats.moves, 1u);
  EXPECT_EQ(stats.declarations, 1u);
}

TEST(ShaderBlobs, SimulatedDeviceRefusesACorruptedBlob) {
  auto loaded = platform::parseMachineProfile(
      R"({"name": "m", "os": {}, "dxgi": {"adapters": [
          {"description": "GPU"}, {"description": "old", "feature_level": "10_0"}]}})",
      "m.json");
  ASSERT_TRUE(loaded.ok) << loaded.error;
  platform::profile::ProfilePlatform machine(std::move(loaded.profile));
  std::unique_ptr<platform::IDxgiFactory> factory;
  ASSERT_EQ(machine.dxgi().createFactory1(factory), platform::hresult::kOk);
  std::unique_ptr<platform::IDxgiAdapter> adapter;
  ASSERT_EQ(factory->enumAdapters1(0, adapter), platform::hresult::kOk);
  std::unique_ptr<platform::ID3dDevice> device;
  ASSERT_EQ(adapter->createDevice(device), platform::hresult::kOk);
  EXPECT_EQ(device->featureLevel(), platform::FeatureLevel::Level11_0) << "default level list stops at 11_0";

  Blob vs = render_probe::fullScreenTriangleVertexShader();
  EXPECT_EQ(device->createVertexShader(vs.data(), vs.size()), platform::hresult::kOk);
  vs[vs.size() - 1] ^= 1;
  EXPECT_EQ(device->createVertexShader(vs.data(), vs.size()), platform::hresult::kInvalidArg);
  const Blob& ps = render_probe::textureSamplePixelShader();
  EXPECT_EQ(device->createVertexShader(ps.data(), ps.size()), platform::hresult::kInvalidArg);

  ASSERT_EQ(factory->enumAdapters1(1, adapter), platform::hresult::kOk);
  ASSERT_EQ(adapter->createDevice(device), platform::hresult::kOk);
  EXPECT_EQ(device->createPixelShader(ps.data(), ps.size()), platform::hresult::kInvalidArg) << "10_0 runs 4.0 at most";
  EXPECT_EQ(factory->enumAdapters1(2, adapter), platform::hresult::kDxgiNotFound);
}

}  // namespace
