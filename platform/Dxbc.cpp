#include "platform/Dxbc.h"

#include <cstring>

namespace platform::dxbc {

namespace {

std::uint32_t readU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t rotl(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// One MD5 compression round over a 64-byte block (RFC 1321).
void md5Block(std::array<std::uint32_t, 4>& state, const std::uint32_t (&m)[16]) {
  static constexpr std::uint32_t k[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
      0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
      0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
      0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
      0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
      0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
      0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
  static constexpr unsigned shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (unsigned i = 0; i < 64; ++i) {
    const unsigned round = i / 16;
    std::uint32_t f = 0;
    unsigned g = 0;
    switch (round) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    const std::uint32_t rotated = rotl(a + f + k[i] + m[g], shift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void md5Block(std::array<std::uint32_t, 4>& state, const std::uint8_t* bytes) {
  std::uint32_t m[16];
  for (unsigned i = 0; i < 16; ++i) m[i] = readU32(bytes + 4 * i);
  md5Block(state, m);
}

}  // namespace

std::array<std::uint32_t, 4> checksum(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  if (size < kChecksumStart) return state;
  const std::uint8_t* p = data + kChecksumStart;
  const std::size_t length = size - kChecksumStart;
  const std::uint32_t bits = static_cast<std::uint32_t>(length * 8);

  const std::size_t full = length & ~static_cast<std::size_t>(63);
  for (std::size_t at = 0; at < full; at += 64) md5Block(state, p + at);

  const std::size_t rest = length - full;
  std::uint8_t block[64] = {};
  if (rest >= 56) {
    // The tail, the 0x80 marker, then one more block holding only the counts.
    std::memcpy(block, p + full, rest);
    block[rest] = 0x80;
    md5Block(state, block);
    std::uint32_t last[16] = {};
    last[0] = bits;
    last[15] = (bits >> 2) | 1;
    md5Block(state, last);
  } else {
    // Bit count first, then the tail, the 0x80 marker, and (bits >> 2) | 1 in the last word.
    block[0] = static_cast<std::uint8_t>(bits);
    block[1] = static_cast<std::uint8_t>(bits >> 8);
    block[2] = static_cast<std::uint8_t>(bits >> 16);
    block[3] = static_cast<std::uint8_t>(bits >> 24);
    if (rest) std::memcpy(block + 4, p + full, rest);
    block[4 + rest] = 0x80;
    const std::uint32_t tail = (bits >> 2) | 1;
    block[60] = static_cast<std::uint8_t>(tail);
    block[61] = static_cast<std::uint8_t>(tail >> 8);
    block[62] = static_cast<std::uint8_t>(tail >> 16);
    block[63] = static_cast<std::uint8_t>(tail >> 24);
    md5Block(state, block);
  }
  return state;
}

const char* describe(Problem problem) {
  switch (problem) {
    case Problem::None: return "valid";
    case Problem::TooSmall: return "too small for a DXBC container";
    case Problem::BadMagic: return "not a DXBC container";
    case Problem::BadVersion: return "unknown container version";
    case Problem::SizeMismatch: return "size field does not match the blob";
    case Problem::BadChunkTable: return "chunk table points outside the blob";
    case Problem::BadChecksum: return "checksum mismatch";
    case Problem::NoProgram: return "no shader program chunk";
    case Problem::BadProgram: return "malformed shader program chunk";
    case Problem::WrongProgramType: return "wrong shader type";
    case Problem::UnsupportedModel: return "shader model not supported by the device";
  }
  return "unknown";
}

const Chunk* Container::find(std::uint32_t code) const {
  for (const Chunk& chunk : chunks) {
    if (chunk.fourCc == code) return &chunk;
  }
  return nullptr;
}

ParseResult parse(const std::uint8_t* data, std::size_t size) {
  ParseResult result;
  if (!data || size < kHeaderSize) {
    result.problem = Problem::TooSmall;
    return result;
  }
  if (readU32(data) != kMagic) {
    result.problem = Problem::BadMagic;
    return result;
  }
  if (readU32(data + 20) != 1) {
    result.problem = Problem::BadVersion;
    return result;
  }
  if (readU32(data + 24) != size) {
    result.problem = Problem::SizeMismatch;
    return result;
  }
  const std::uint32_t count = readU32(data + 28);
  if (count == 0 || count > (size - kHeaderSize) / 4) {
    result.problem = count == 0 ? Problem::BadChunkTable : Problem::TooSmall;
    return result;
  }
  const std::size_t tableEnd = kHeaderSize + 4 * static_cast<std::size_t>(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t offset = readU32(data + kHeaderSize + 4 * i);
    if (offset < tableEnd || offset % 4 != 0 || offset > size - 8) {
      result.problem = Problem::BadChunkTable;
      return result;
    }
    const std::size_t chunkSize = readU32(data + offset + 4);
    if (chunkSize > size - offset - 8) {
      result.problem = Problem::BadChunkTable;
      return result;
    }
    result.container.chunks.push_back(Chunk{readU32(data + offset), offset + 8, chunkSize});
  }
  const std::array<std::uint32_t, 4> expected = checksum(data, size);
  for (unsigned i = 0; i < 4; ++i) {
    if (readU32(data + 4 + 4 * i) != expected[i]) {
      result.problem = Problem::BadChecksum;
      result.container.chunks.clear();
      return result;
    }
  }
  return result;
}

std::optional<ProgramVersion> programVersion(const std::uint8_t* data, const Container& container) {
  const Chunk* program = container.find(kShex);
  if (!program) program = container.find(kShdr);
  if (!program || program->size < 8) return std::nullopt;
  const std::uint32_t version = readU32(data + program->offset);
  const std::uint32_t lengthInTokens = readU32(data + program->offset + 4);
  if (lengthInTokens < 2 || static_cast<std::size_t>(lengthInTokens) * 4 > program->size) return std::nullopt;
  ProgramVersion v;
  v.type = static_cast<ProgramType>(version >> 16);
  v.major = (version >> 4) & 0xf;
  v.minor = version & 0xf;
  return v;
}

Problem checkShader(const std::uint8_t* data, std::size_t size, ProgramType expected, unsigned maxMajor,
                    unsigned maxMinor) {
  const ParseResult parsed = parse(data, size);
  if (parsed.problem != Problem::None) return parsed.problem;
  if (!parsed.container.find(kShex) && !parsed.container.find(kShdr)) return Problem::NoProgram;
  const std::optional<ProgramVersion> version = programVersion(data, parsed.container);
  if (!version) return Problem::BadProgram;
  if (version->type != expected) return Problem::WrongProgramType;
  if (version->major > maxMajor || (version->major == maxMajor && version->minor > maxMinor))
    return Problem::UnsupportedModel;
  return Problem::None;
}

}  // namespace platform::dxbc
