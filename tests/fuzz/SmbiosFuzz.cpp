// SMBIOS structure tables. The decoder must account for exactly the bytes it
// read: writing its structures back gives the start of the table, so every
// string it returns lies inside the table. Where it stopped on a problem, the
// part before the problem decodes cleanly to the same structures. The reader
// over a machine's firmware (firmware table behind its header, else WMI) must
// answer what the decoder answers for the bytes the header covers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "deviceinfo/SMBIOS.h"
#include "deviceinfo/SmbiosTable.h"
#include "platform/profile/MachineProfile.h"
#include "platform/profile/ProfilePlatform.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Real tables stay well under 64 KiB.
constexpr std::size_t kMaxInput = 64 * 1024;

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "smbios_fuzz: %s\n", what.c_str());
  std::abort();
}

// The bytes a structure was read from: formatted part, then its strings each
// ending in NUL, then the NUL that ends the set (two NULs for an empty set).
Bytes encode(const SmbiosStructure& s) {
  Bytes out = s.formatted;
  for (const std::string& text : s.strings) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  }
  if (s.strings.empty()) out.push_back(0);
  out.push_back(0);
  return out;
}

bool same(const SmbiosStructure& a, const SmbiosStructure& b) {
  return a.type == b.type && a.handle == b.handle && a.formatted == b.formatted && a.strings == b.strings;
}

bool same(const SmbiosTable& a, const SmbiosTable& b) {
  if (a.structures().size() != b.structures().size() || a.problem() != b.problem()) return false;
  for (std::size_t i = 0; i < a.structures().size(); ++i)
    if (!same(a.structures()[i], b.structures()[i])) return false;
  return true;
}

bool same(const SmbiosDescription& a, const SmbiosDescription& b) {
  return a.manufacturer == b.manufacturer && a.product == b.product && a.serialNumber == b.serialNumber &&
         a.biosVendor == b.biosVendor && a.biosVersion == b.biosVersion;
}

bool isStringOf(const std::string& text, const SmbiosTable& table) {
  if (text.empty()) return true;
  for (const SmbiosStructure& s : table.structures())
    for (const std::string& candidate : s.strings)
      if (candidate.find(text) != std::string::npos) return true;
  return false;
}

void checkDecoder(const Bytes& table) {
  const SmbiosTable decoded = SmbiosTable::decode(table.data(), table.size());
  if (!same(decoded, SmbiosTable::decode(table.data(), table.size()))) broken("decoding the same bytes twice differs");

  std::size_t consumed = 0;
  for (const SmbiosStructure& s : decoded.structures()) {
    if (s.formatted.size() < 4 || s.formatted[1] != s.formatted.size())
      broken("formatted part of " + std::to_string(s.formatted.size()) + " bytes under length byte " +
             (s.formatted.empty() ? std::string("?") : std::to_string(s.formatted[1])));
    if (s.type != s.formatted[0] || s.handle != (s.formatted[2] | s.formatted[3] << 8))
      broken("type or handle differs from the formatted part");
    for (const std::string& text : s.strings)
      if (text.find('\0') != std::string::npos) broken("string with a NUL inside");
    // Written back, the structure is the bytes it came from: nothing read past the data.
    const Bytes bytes = encode(s);
    if (consumed + bytes.size() > table.size() ||
        !std::equal(bytes.begin(), bytes.end(), table.begin() + static_cast<std::ptrdiff_t>(consumed)))
      broken("structure at offset " + std::to_string(consumed) + " is not the bytes of the table there");
    consumed += bytes.size();
    for (std::size_t offset = 0; offset <= s.formatted.size(); ++offset) {
      const std::string text = s.stringAt(offset);
      bool known = text.empty();
      for (const std::string& candidate : s.strings) known = known || candidate == text;
      if (!known) broken("stringAt(" + std::to_string(offset) + ") is none of the structure's strings");
    }
  }

  const bool endMarker = !decoded.structures().empty() && decoded.structures().back().type == 127;
  if (decoded.problem().empty()) {
    if (consumed != table.size() && !endMarker)
      broken("decoding stopped at " + std::to_string(consumed) + " of " + std::to_string(table.size()) +
             " bytes without a problem or end-of-table structure");
  } else {
    if (endMarker) broken("a problem after the end-of-table structure");
    if (consumed >= table.size()) broken("a problem with every byte decoded: " + decoded.problem());
    if (decoded.problem().find(" at offset " + std::to_string(consumed)) == std::string::npos)
      broken("problem \"" + decoded.problem() + "\" does not name offset " + std::to_string(consumed));
    // What came before the problem decodes on its own, cleanly, to the same structures.
    const SmbiosTable before = SmbiosTable::decode(table.data(), consumed);
    if (!before.problem().empty() || before.structures().size() != decoded.structures().size())
      broken("the part before the problem does not decode to the same structures");
  }

  const SmbiosDescription d = decoded.description();
  for (const std::string* text : {&d.manufacturer, &d.product, &d.serialNumber, &d.biosVendor, &d.biosVersion})
    if (!isStringOf(*text, decoded)) broken("description text \"" + *text + "\" is no string of the table");
}

// The reader over a profile machine whose firmware answers `table`.
void checkReader(const Bytes& table, FuzzedDataProvider& control) {
  platform::MachineProfile machine;
  machine.name = "fuzz";
  auto& smbios = machine.firmware.smbios;
  smbios.present = true;
  smbios.table = table;
  smbios.majorVersion = control.ConsumeIntegral<std::uint8_t>();
  smbios.minorVersion = control.ConsumeIntegral<std::uint8_t>();
  switch (control.ConsumeIntegralInRange(0, 3)) {
    case 0: break;  // the header claims the whole table
    case 1: smbios.headerLength = control.ConsumeIntegralInRange<std::uint32_t>(0, static_cast<std::uint32_t>(table.size())); break;
    case 2: smbios.headerLength = control.ConsumeIntegral<std::uint32_t>(); break;
    case 3: smbios.firmwareTable = platform::FirmwareProfile::Smbios::FirmwareTable::Missing; break;
  }
  // Where the firmware table's header is usable it decides the bytes; otherwise WMI gives them all.
  Bytes expected = table;
  if (smbios.firmwareTable == platform::FirmwareProfile::Smbios::FirmwareTable::Ok && smbios.headerLength &&
      *smbios.headerLength <= table.size())
    expected.resize(*smbios.headerLength);
  const std::uint8_t major = smbios.majorVersion, minor = smbios.minorVersion;

  platform::profile::ProfilePlatform platform(std::move(machine));
  SMBIOS reader(platform);
  if (!reader.initialization() || !reader.valid()) broken("no table read from a machine that has one");
  if (reader.tableData() != expected)
    broken("read " + std::to_string(reader.tableData().size()) + " bytes where the firmware gives " +
           std::to_string(expected.size()));
  if (reader.majorVersion() != major || reader.minorVersion() != minor) broken("version differs from the firmware's");
  const SmbiosTable direct = SmbiosTable::decode(expected.data(), expected.size());
  if (!same(reader.table(), direct)) broken("reader's structures differ from decoding the same bytes");
  if (!same(reader.description(), direct.description())) broken("reader's description differs from the decoder's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const Bytes table(data, data + size);
  checkDecoder(table);
  // The control values come from the end of the same bytes.
  FuzzedDataProvider control(data, size);
  checkReader(table, control);
  return 0;
}
