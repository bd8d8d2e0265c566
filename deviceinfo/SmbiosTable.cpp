#include "deviceinfo/SmbiosTable.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kTypeBios = 0;
constexpr std::uint8_t kTypeSystem = 1;
constexpr std::uint8_t kTypeEndOfTable = 127;
constexpr std::size_t kHeaderSize = 4;  // type, length, handle

// Strings are often padded with blanks by the firmware.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  return text.substr(start);
}

}  // namespace

std::string SmbiosStructure::stringAt(std::size_t offset) const {
  if (offset >= formatted.size()) return {};
  const std::uint8_t index = formatted[offset];
  if (index == 0 || index > strings.size()) return {};
  return strings[index - 1];
}

SmbiosTable SmbiosTable::decode(const std::uint8_t* data, std::size_t size) {
  SmbiosTable table;
  if (!data) size = 0;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t left = size - at;
    if (left < kHeaderSize) {
      table.problem_ = "structure header truncated at offset " + std::to_string(at);
      break;
    }
    const std::uint8_t length = data[at + 1];
    if (length < kHeaderSize) {
      table.problem_ = "structure length " + std::to_string(length) + " too short at offset " + std::to_string(at);
      break;
    }
    if (length > left) {
      table.problem_ = "structure length " + std::to_string(length) + " runs past the end at offset " +
                       std::to_string(at);
      break;
    }
    // The string set ends with two zero bytes (just those two when it is empty).
    const std::uint8_t* strings = data + at + length;
    const std::size_t stringsLeft = left - length;
    std::size_t end = 0;
    bool terminated = false;
    while (end + 1 < stringsLeft) {
      if (strings[end] == 0 && strings[end + 1] == 0) {
        terminated = true;
        break;
      }
      ++end;
    }
    if (!terminated) {
      table.problem_ = "string set without terminator at offset " + std::to_string(at);
      break;
    }
    SmbiosStructure s;
    s.type = data[at];
    s.handle = static_cast<std::uint16_t>(data[at + 2] | data[at + 3] << 8);
    s.formatted.assign(data + at, data + at + length);
    // The set is [string 0]...[string n 0] 0, or 0 0 when empty.
    for (std::size_t i = 0; i < end;) {
      const std::uint8_t* stop = std::find(strings + i, strings + end, std::uint8_t{0});
      s.strings.emplace_back(strings + i, stop);
      i = static_cast<std::size_t>(stop - strings) + 1;
    }
    table.structures_.push_back(std::move(s));
    at += length + end + 2;
    if (table.structures_.back().type == kTypeEndOfTable) break;
  }
  return table;
}

SmbiosDescription SmbiosTable::description() const {
  SmbiosDescription d;
  bool bios = false, system = false;
  for (const SmbiosStructure& s : structures_) {
    if (s.type == kTypeBios && !bios) {
      bios = true;
      d.biosVendor = trimmed(s.stringAt(4));
      d.biosVersion = trimmed(s.stringAt(5));
    } else if (s.type == kTypeSystem && !system) {
      system = true;
      d.manufacturer = trimmed(s.stringAt(4));
      d.product = trimmed(s.stringAt(5));
      d.serialNumber = trimmed(s.stringAt(7));
    }
  }
  return d;
}
