#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One structure of an SMBIOS structure table: the formatted part and its
// string set.
struct SmbiosStructure {
  std::uint8_t type = 0;
  std::uint16_t handle = 0;
  std::vector<std::uint8_t> formatted;  // the whole formatted part, header included
  std::vector<std::string> strings;     // string 1 is strings[0]

  // The string a formatted byte at `offset` refers to; empty for index 0, an
  // index past the set, or an offset past the formatted part.
  std::string stringAt(std::size_t offset) const;
};

// The texts the device description keeps from the table.
struct SmbiosDescription {
  std::string manufacturer;  // system (type 1)
  std::string product;
  std::string serialNumber;
  std::string biosVendor;  // BIOS (type 0)
  std::string biosVersion;
};

// Decoder of a raw SMBIOS structure table (the bytes after the firmware
// table's header, or WMI's SMBiosData). It never reads past the data: a
// structure that is too short, runs past the end or lacks its string-set
// terminator stops the decoding, keeping what came before it.
class SmbiosTable {
 public:
  static SmbiosTable decode(const std::uint8_t* data, std::size_t size);

  const std::vector<SmbiosStructure>& structures() const { return structures_; }
  // Empty when the table decoded to its end (end-of-table structure or the
  // last byte); otherwise why it stopped.
  const std::string& problem() const { return problem_; }

  // The first BIOS and system structures' texts.
  SmbiosDescription description() const;

 private:
  std::vector<SmbiosStructure> structures_;
  std::string problem_;
};
