#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Dxbc.h"

// A small assembler for shader-model-5 programs: it lays out the token stream
// of a SHEX chunk from instructions written out one by one, the signatures and
// resource bindings, derives the STAT chunk, and signs the DXBC container.
namespace dxbc_assembler {

// Operand register types.
enum class RegisterType : std::uint32_t {
  Temp = 0,
  Input = 1,
  Output = 2,
  Immediate32 = 4,
  Sampler = 6,
  Resource = 7,
};

struct Operand {
  std::vector<std::uint32_t> tokens;
};

// A destination with a write mask: dst(Temp, 0, "xy") is r0.xy.
Operand dst(RegisterType type, std::uint32_t index, std::string_view mask);
// A source with a four-letter swizzle: src(Input, 0, "xyxx") is v0.xyxx.
Operand src(RegisterType type, std::uint32_t index, std::string_view swizzle);
// A register without components (samplers: s0; resource declarations: t0).
Operand reg(RegisterType type, std::uint32_t index);
// Four-component immediates, as floats or as raw 32-bit values.
Operand imm(float x, float y, float z, float w);
Operand immBits(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w);

// How an instruction counts in the statistics chunk.
enum class Kind { Declaration, GlobalFlags, Temps, Float, Int, Uint, Conversion, Sample, Move, Return };

struct Instruction {
  std::uint32_t opcode = 0;
  std::uint32_t controls = 0;           // opcode-specific bits 11..23
  std::vector<std::uint32_t> extended;  // extended opcode tokens, in order
  std::vector<Operand> operands;
  std::vector<std::uint32_t> trailing;  // values after the operands (system-value names, counts)
  Kind kind = Kind::Declaration;
};

namespace opcode {
inline constexpr std::uint32_t kAdd = 0x00;
inline constexpr std::uint32_t kMad = 0x32;
inline constexpr std::uint32_t kMov = 0x36;
inline constexpr std::uint32_t kMul = 0x38;
inline constexpr std::uint32_t kRet = 0x3e;
inline constexpr std::uint32_t kSample = 0x45;
inline constexpr std::uint32_t kUtof = 0x56;
inline constexpr std::uint32_t kDclResource = 0x58;
inline constexpr std::uint32_t kDclSampler = 0x5a;
inline constexpr std::uint32_t kDclInputSgv = 0x60;
inline constexpr std::uint32_t kDclInputPs = 0x62;
inline constexpr std::uint32_t kDclOutput = 0x65;
inline constexpr std::uint32_t kDclOutputSiv = 0x67;
inline constexpr std::uint32_t kDclTemps = 0x68;
inline constexpr std::uint32_t kDclGlobalFlags = 0x6a;
inline constexpr std::uint32_t kUbfe = 0x8a;
}  // namespace opcode

// System-value names (D3D_NAME) in declarations and signatures.
inline constexpr std::uint32_t kNameUndefined = 0;
inline constexpr std::uint32_t kNamePosition = 1;
inline constexpr std::uint32_t kNameVertexId = 6;

// Register component types in signatures.
inline constexpr std::uint32_t kComponentUint32 = 1;
inline constexpr std::uint32_t kComponentFloat32 = 3;

inline constexpr std::uint32_t kGlobalFlagRefactoringAllowed = 1;
inline constexpr std::uint32_t kInterpolationLinear = 2;
inline constexpr std::uint32_t kResourceTexture2D = 3;
inline constexpr std::uint32_t kReturnTypeFloat = 5;

// Declarations and instructions by their assembly names.
Instruction dclGlobalFlags(std::uint32_t flags);
Instruction dclInputSgv(Operand input, std::uint32_t systemValue);
Instruction dclInputPs(std::uint32_t interpolation, Operand input);
Instruction dclOutput(Operand output);
Instruction dclOutputSiv(Operand output, std::uint32_t systemValue);
Instruction dclTemps(std::uint32_t count);
Instruction dclSamplerDefault(Operand sampler);
// dcl_resource_<dimension> (<returnType> x4) tN
Instruction dclResource(std::uint32_t dimension, std::uint32_t returnType, Operand resource);
Instruction alu(std::uint32_t opcode, Kind kind, std::vector<Operand> operands);
// sample_indexable(<dimension>)(<returnType> x4) dst, coordinates, resource, sampler
Instruction sampleIndexable(std::uint32_t dimension, std::uint32_t returnType, std::vector<Operand> operands);
Instruction ret();

struct SignatureElement {
  std::string semantic;
  std::uint32_t semanticIndex = 0;
  std::uint32_t systemValue = kNameUndefined;
  std::uint32_t componentType = kComponentFloat32;
  std::uint32_t registerIndex = 0;
  std::uint8_t mask = 0;
  // Inputs: the components read. Outputs: the components never written.
  std::uint8_t usage = 0;
};

// One bound resource of the reflection chunk (D3D11_SHADER_INPUT_BIND_DESC).
struct ResourceBinding {
  std::string name;
  std::uint32_t inputType = 0;  // D3D_SIT_TEXTURE 2, D3D_SIT_SAMPLER 3
  std::uint32_t returnType = 0;
  std::uint32_t dimension = 0;  // D3D_SRV_DIMENSION_TEXTURE2D 4
  std::uint32_t sampleCount = 0;
  std::uint32_t bindPoint = 0;
  std::uint32_t bindCount = 1;
  std::uint32_t flags = 0;
};

struct Shader {
  platform::dxbc::ProgramType type = platform::dxbc::ProgramType::Pixel;
  unsigned major = 5;
  unsigned minor = 0;
  std::string creator;
  std::vector<ResourceBinding> resources;
  std::vector<SignatureElement> inputs;
  std::vector<SignatureElement> outputs;
  std::vector<Instruction> program;
};

// A signed container with the chunks RDEF, ISGN, OSGN, SHEX and STAT.
std::vector<std::uint8_t> assemble(const Shader& shader);

// Statistics the STAT chunk carries for a program.
struct Statistics {
  std::uint32_t instructions = 0;
  std::uint32_t temps = 0;
  std::uint32_t declarations = 0;
  std::uint32_t floatInstructions = 0;
  std::uint32_t intInstructions = 0;
  std::uint32_t uintInstructions = 0;
  std::uint32_t textureSamples = 0;
  std::uint32_t moves = 0;
  std::uint32_t conversions = 0;
};
Statistics statistics(const std::vector<Instruction>& program);

}  // namespace dxbc_assembler
