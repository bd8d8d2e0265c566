#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The "DXBC" container that compiled Direct3D 10/11 shaders travel in: a
// header with a checksum, a chunk table, and chunks (RDEF, ISGN, OSGN, SHEX,
// STAT, ...). Pure functions; the simulated Direct3D device checks blobs with
// them and the shader assembler signs its output with them.
namespace platform::dxbc {

constexpr std::uint32_t fourCc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

inline constexpr std::uint32_t kMagic = fourCc('D', 'X', 'B', 'C');
inline constexpr std::uint32_t kRdef = fourCc('R', 'D', 'E', 'F');
inline constexpr std::uint32_t kIsgn = fourCc('I', 'S', 'G', 'N');
inline constexpr std::uint32_t kOsgn = fourCc('O', 'S', 'G', 'N');
inline constexpr std::uint32_t kShex = fourCc('S', 'H', 'E', 'X');
inline constexpr std::uint32_t kShdr = fourCc('S', 'H', 'D', 'R');
inline constexpr std::uint32_t kStat = fourCc('S', 'T', 'A', 'T');

// Size of the fixed header: magic, checksum, version 1, total size, chunk count.
inline constexpr std::size_t kHeaderSize = 32;
// The checksum covers everything after the checksum field itself.
inline constexpr std::size_t kChecksumStart = 20;

// Program types as the SHEX version token carries them (bits 16..31).
enum class ProgramType : std::uint16_t { Pixel = 0, Vertex = 1, Geometry = 2, Hull = 3, Domain = 4, Compute = 5 };

// The container checksum: MD5 rounds over bytes [20, size) with the
// container's own final block (bit count first, (bits >> 2) | 1 last).
std::array<std::uint32_t, 4> checksum(const std::uint8_t* data, std::size_t size);

struct Chunk {
  std::uint32_t fourCc = 0;
  std::size_t offset = 0;  // of the chunk data, from the start of the blob
  std::size_t size = 0;
};

enum class Problem {
  None,
  TooSmall,          // shorter than the header and its chunk table
  BadMagic,
  BadVersion,        // container version is not 1
  SizeMismatch,      // the size field differs from the blob's length
  BadChunkTable,     // a chunk offset or size points outside the blob or is misaligned
  BadChecksum,
  NoProgram,         // neither SHEX nor SHDR
  BadProgram,        // program chunk too short or its length token disagrees
  WrongProgramType,  // e.g. a pixel shader handed to CreateVertexShader
  UnsupportedModel,  // shader model above what the device accepts
};

const char* describe(Problem problem);

struct Container {
  std::vector<Chunk> chunks;
  const Chunk* find(std::uint32_t fourCc) const;
};

struct ParseResult {
  Problem problem = Problem::None;
  Container container;
};

// Checks header, size, chunk table and checksum.
ParseResult parse(const std::uint8_t* data, std::size_t size);

struct ProgramVersion {
  ProgramType type = ProgramType::Pixel;
  unsigned major = 0;
  unsigned minor = 0;
};

// Reads the version token of the SHEX (or SHDR) chunk of a parsed blob.
std::optional<ProgramVersion> programVersion(const std::uint8_t* data, const Container& container);

// What CreateVertexShader / CreatePixelShader check before accepting a blob:
// a sound container, a program of the expected type, and a shader model
// (major.minor) no higher than the device's.
Problem checkShader(const std::uint8_t* data, std::size_t size, ProgramType expected, unsigned maxMajor,
                    unsigned maxMinor);

}  // namespace platform::dxbc
