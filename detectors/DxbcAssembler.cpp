#include "detectors/DxbcAssembler.h"

#include <array>
#include <bit>
#include <stdexcept>

namespace dxbc_assembler {

namespace {

// Operand token fields.
constexpr std::uint32_t kNoComponents = 0;
constexpr std::uint32_t kFourComponents = 2;
constexpr std::uint32_t kSelectMask = 0;
constexpr std::uint32_t kSelectSwizzle = 1;

std::uint32_t componentIndex(char c) {
  switch (c) {
    case 'x': return 0;
    case 'y': return 1;
    case 'z': return 2;
    case 'w': return 3;
  }
  throw std::invalid_argument("component must be one of x, y, z, w");
}

std::uint32_t operandToken(RegisterType type, std::uint32_t components, std::uint32_t selection,
                           std::uint32_t selector, std::uint32_t indexDimension) {
  return components | selection << 2 | selector << 4 | static_cast<std::uint32_t>(type) << 12 | indexDimension << 20;
}

std::uint32_t writeMask(std::string_view mask) {
  std::uint32_t bits = 0;
  for (char c : mask) bits |= 1u << componentIndex(c);
  return bits;
}

std::uint32_t swizzleBits(std::string_view swizzle) {
  if (swizzle.size() != 4) throw std::invalid_argument("a swizzle names four components");
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) bits |= componentIndex(swizzle[i]) << (2 * i);
  return bits;
}

class Writer {
 public:
  void u32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  std::size_t size() const { return bytes_.size(); }
  void set(std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void string(const std::string& text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
  }
  // Chunks end on a four-byte boundary, filled the way the compiler fills them.
  void align() {
    while (bytes_.size() % 4) bytes_.push_back(0xAB);
  }
  void append(const std::vector<std::uint8_t>& more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

std::vector<std::uint8_t> signatureChunk(const std::vector<SignatureElement>& elements) {
  Writer w;
  w.u32(static_cast<std::uint32_t>(elements.size()));
  w.u32(8);  // the elements follow the two header words
  std::vector<std::size_t> nameFields;
  for (const SignatureElement& e : elements) {
    nameFields.push_back(w.size());
    w.u32(0);
    w.u32(e.semanticIndex);
    w.u32(e.systemValue);
    w.u32(e.componentType);
    w.u32(e.registerIndex);
    w.u32(static_cast<std::uint32_t>(e.mask) | static_cast<std::uint32_t>(e.usage) << 8);
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    w.set(nameFields[i], static_cast<std::uint32_t>(w.size()));
    w.string(elements[i].semantic);
  }
  w.align();
  return std::move(w.bytes());
}

std::vector<std::uint8_t> resourceChunk(const Shader& shader) {
  static const std::uint16_t kTargetTypes[] = {0xffff, 0xfffe, 0x4753, 0x4853, 0x4453, 0x4353};
  Writer w;
  w.u32(0);  // constant buffers
  w.u32(0);
  w.u32(static_cast<std::uint32_t>(shader.resources.size()));
  const std::size_t resourceOffsetField = w.size();
  w.u32(0);
  w.u32(static_cast<std::uint32_t>(kTargetTypes[static_cast<std::size_t>(shader.type)]) << 16 | shader.major << 8 |
        shader.minor);
  w.u32(0);  // compile flags
  const std::size_t creatorField = w.size();
  w.u32(0);
  // Shader model 5 reflection header: its own size and the sizes of the
  // cbuffer, binding, variable, type and member records.
  w.u32(platform::dxbc::fourCc('R', 'D', '1', '1'));
  for (std::uint32_t size : {60u, 24u, 32u, 40u, 36u, 12u, 0u}) w.u32(size);

  w.set(resourceOffsetField, static_cast<std::uint32_t>(w.size()));
  std::vector<std::size_t> nameFields;
  for (const ResourceBinding& r : shader.resources) {
    nameFields.push_back(w.size());
    w.u32(0);
    w.u32(r.inputType);
    w.u32(r.returnType);
    w.u32(r.dimension);
    w.u32(r.sampleCount);
    w.u32(r.bindPoint);
    w.u32(r.bindCount);
    w.u32(r.flags);
  }
  for (std::size_t i = 0; i < shader.resources.size(); ++i) {
    w.set(nameFields[i], static_cast<std::uint32_t>(w.size()));
    w.string(shader.resources[i].name);
  }
  w.set(creatorField, static_cast<std::uint32_t>(w.size()));
  w.string(shader.creator);
  w.align();
  return std::move(w.bytes());
}

std::vector<std::uint8_t> programChunk(const Shader& shader) {
  std::vector<std::uint32_t> tokens;
  tokens.push_back(static_cast<std::uint32_t>(shader.type) << 16 | shader.major << 4 | shader.minor);
  tokens.push_back(0);  // length, filled below
  for (const Instruction& in : shader.program) {
    std::size_t length = 1 + in.extended.size() + in.trailing.size();
    for (const Operand& o : in.operands) length += o.tokens.size();
    if (length > 127) throw std::invalid_argument("instruction too long");
    tokens.push_back(in.opcode | in.controls << 11 | static_cast<std::uint32_t>(length) << 24 |
                     (in.extended.empty() ? 0u : 1u << 31));
    for (std::size_t i = 0; i < in.extended.size(); ++i)
      tokens.push_back(in.extended[i] | (i + 1 < in.extended.size() ? 1u << 31 : 0u));
    for (const Operand& o : in.operands) tokens.insert(tokens.end(), o.tokens.begin(), o.tokens.end());
    tokens.insert(tokens.end(), in.trailing.begin(), in.trailing.end());
  }
  tokens[1] = static_cast<std::uint32_t>(tokens.size());
  Writer w;
  for (std::uint32_t t : tokens) w.u32(t);
  return std::move(w.bytes());
}

std::vector<std::uint8_t> statisticsChunk(const Shader& shader) {
  // Shader model 5 statistics: 37 words, D3D11_SHADER_DESC counters in file order.
  std::array<std::uint32_t, 37> words{};
  const Statistics s = statistics(shader.program);
  words[0] = s.instructions;
  words[1] = s.temps;
  words[3] = s.declarations;
  words[4] = s.floatInstructions;
  words[5] = s.intInstructions;
  words[6] = s.uintInstructions;
  words[14] = s.textureSamples;
  words[19] = s.moves;
  words[21] = s.conversions;
  Writer w;
  for (std::uint32_t word : words) w.u32(word);
  return std::move(w.bytes());
}

}  // namespace

Operand dst(RegisterType type, std::uint32_t index, std::string_view mask) {
  return Operand{{operandToken(type, kFourComponents, kSelectMask, writeMask(mask), 1), index}};
}

Operand src(RegisterType type, std::uint32_t index, std::string_view swizzle) {
  return Operand{{operandToken(type, kFourComponents, kSelectSwizzle, swizzleBits(swizzle), 1), index}};
}

Operand reg(RegisterType type, std::uint32_t index) {
  return Operand{{operandToken(type, kNoComponents, 0, 0, 1), index}};
}

Operand imm(float x, float y, float z, float w) {
  return immBits(std::bit_cast<std::uint32_t>(x), std::bit_cast<std::uint32_t>(y), std::bit_cast<std::uint32_t>(z),
                 std::bit_cast<std::uint32_t>(w));
}

Operand immBits(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w) {
  return Operand{{operandToken(RegisterType::Immediate32, kFourComponents, kSelectMask, 0, 0), x, y, z, w}};
}

Instruction dclGlobalFlags(std::uint32_t flags) {
  return Instruction{opcode::kDclGlobalFlags, flags, {}, {}, {}, Kind::GlobalFlags};
}

Instruction dclInputSgv(Operand input, std::uint32_t systemValue) {
  return Instruction{opcode::kDclInputSgv, 0, {}, {std::move(input)}, {systemValue}, Kind::Declaration};
}

Instruction dclInputPs(std::uint32_t interpolation, Operand input) {
  return Instruction{opcode::kDclInputPs, interpolation, {}, {std::move(input)}, {}, Kind::Declaration};
}

Instruction dclOutput(Operand output) {
  return Instruction{opcode::kDclOutput, 0, {}, {std::move(output)}, {}, Kind::Declaration};
}

Instruction dclOutputSiv(Operand output, std::uint32_t systemValue) {
  return Instruction{opcode::kDclOutputSiv, 0, {}, {std::move(output)}, {systemValue}, Kind::Declaration};
}

Instruction dclTemps(std::uint32_t count) {
  return Instruction{opcode::kDclTemps, 0, {}, {}, {count}, Kind::Temps};
}

Instruction dclSamplerDefault(Operand sampler) {
  return Instruction{opcode::kDclSampler, 0, {}, {std::move(sampler)}, {}, Kind::Declaration};
}

Instruction dclResource(std::uint32_t dimension, std::uint32_t returnType, Operand resource) {
  const std::uint32_t perComponent = returnType | returnType << 4 | returnType << 8 | returnType << 12;
  return Instruction{opcode::kDclResource, dimension, {}, {std::move(resource)}, {perComponent}, Kind::Declaration};
}

Instruction alu(std::uint32_t op, Kind kind, std::vector<Operand> operands) {
  return Instruction{op, 0, {}, std::move(operands), {}, kind};
}

Instruction sampleIndexable(std::uint32_t dimension, std::uint32_t returnType, std::vector<Operand> operands) {
  const std::uint32_t perComponent = returnType | returnType << 4 | returnType << 8 | returnType << 12;
  // Extended opcode tokens: the resource dimension (type 2) and its return type (type 3).
  const std::uint32_t resourceDimension = 2 | dimension << 6;
  const std::uint32_t resourceReturnType = 3 | perComponent << 6;
  return Instruction{opcode::kSample, 0, {resourceDimension, resourceReturnType}, std::move(operands), {},
                     Kind::Sample};
}

Instruction ret() { return Instruction{opcode::kRet, 0, {}, {}, {}, Kind::Return}; }

Statistics statistics(const std::vector<Instruction>& program) {
  Statistics s;
  for (const Instruction& in : program) {
    switch (in.kind) {
      case Kind::Declaration: ++s.declarations; break;
      case Kind::GlobalFlags: break;
      case Kind::Temps: s.temps = in.trailing.empty() ? 0 : in.trailing.front(); break;
      case Kind::Float: ++s.instructions, ++s.floatInstructions; break;
      case Kind::Int: ++s.instructions, ++s.intInstructions; break;
      case Kind::Uint: ++s.instructions, ++s.uintInstructions; break;
      case Kind::Conversion: ++s.instructions, ++s.conversions; break;
      case Kind::Sample: ++s.instructions, ++s.textureSamples; break;
      case Kind::Move: ++s.instructions, ++s.moves; break;
      case Kind::Return: ++s.instructions; break;
    }
  }
  return s;
}

std::vector<std::uint8_t> assemble(const Shader& shader) {
  const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> chunks = {
      {platform::dxbc::kRdef, resourceChunk(shader)},
      {platform::dxbc::kIsgn, signatureChunk(shader.inputs)},
      {platform::dxbc::kOsgn, signatureChunk(shader.outputs)},
      {platform::dxbc::kShex, programChunk(shader)},
      {platform::dxbc::kStat, statisticsChunk(shader)},
  };
  Writer w;
  w.u32(platform::dxbc::kMagic);
  for (int i = 0; i < 4; ++i) w.u32(0);  // checksum, filled last
  w.u32(1);
  const std::size_t totalSizeField = w.size();
  w.u32(0);
  w.u32(static_cast<std::uint32_t>(chunks.size()));
  const std::size_t offsetTable = w.size();
  for (std::size_t i = 0; i < chunks.size(); ++i) w.u32(0);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    w.set(offsetTable + 4 * i, static_cast<std::uint32_t>(w.size()));
    w.u32(chunks[i].first);
    w.u32(static_cast<std::uint32_t>(chunks[i].second.size()));
    w.append(chunks[i].second);
  }
  w.set(totalSizeField, static_cast<std::uint32_t>(w.size()));
  const std::array<std::uint32_t, 4> sum = platform::dxbc::checksum(w.bytes().data(), w.size());
  for (int i = 0; i < 4; ++i) w.set(4 + 4 * static_cast<std::size_t>(i), sum[static_cast<std::size_t>(i)]);
  return std::move(w.bytes());
}

}  // namespace dxbc_assembler
