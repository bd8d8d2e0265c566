#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "deviceinfo/SMBIOS.h"
#include "deviceinfo/SmbiosTable.h"
#include "tests/kit/ProgramRun.h"
#include "tests/unit/FirmwareTestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using firmware_test::machineWithFirmware;

// One structure: formatted part (length filled in) and its string set.
Bytes structure(std::uint8_t type, std::uint16_t handle, Bytes fields, std::initializer_list<const char*> strings) {
  Bytes out = {type, static_cast<std::uint8_t>(4 + fields.size()), static_cast<std::uint8_t>(handle),
               static_cast<std::uint8_t>(handle >> 8)};
  for (std::uint8_t b : fields) out.push_back(b);
  for (const char* s : strings) out.insert(out.end(), s, s + std::char_traits<char>::length(s) + 1);
  if (strings.size() == 0) out.push_back(0);
  out.push_back(0);
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes bios() {
  return structure(0, 0, {1, 2, 0x00, 0xF0, 3, 0x3F, 8, 0, 0, 0, 0, 0, 0, 0}, {"Example Firmware Co.  ", "F.42", "03/04/2024"});
}
Bytes system() {
  Bytes fields = {1, 2, 3, 4};
  for (std::uint8_t i = 0; i < 16; ++i) fields.push_back(i);
  fields.insert(fields.end(), {6, 5, 6});
  return structure(1, 1, fields, {"Example Systems", "Tower 5000", "1.0", "ET5K-0012345", "SKU-1", "Family"});
}
Bytes endOfTable() { return structure(127, 0xFFFE, {}, {}); }
Bytes goodTable() { return bios() + system() + structure(3, 2, {1, 3, 0, 0, 0}, {"Example Systems"}) + endOfTable(); }

std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
    out += ' ';
  }
  return out;
}

SmbiosTable decode(const Bytes& bytes) { return SmbiosTable::decode(bytes.data(), bytes.size()); }

TEST(SmbiosTable, DecodesStructuresStringsAndTheKeptTexts) {
  const SmbiosTable table = decode(goodTable());
  EXPECT_EQ(table.problem(), "");
  ASSERT_EQ(table.structures().size(), 4u);
  EXPECT_EQ(table.structures()[1].type, 1);
  EXPECT_EQ(table.structures()[1].handle, 1);
  EXPECT_EQ(table.structures()[1].strings.size(), 6u);
  EXPECT_EQ(table.structures()[2].formatted[5], 3) << "chassis type byte";
  EXPECT_TRUE(table.structures()[3].strings.empty());
  const SmbiosDescription d = table.description();
  EXPECT_EQ(d.biosVendor, "Example Firmware Co.");
  EXPECT_EQ(d.biosVersion, "F.42");
  EXPECT_EQ(d.manufacturer, "Example Systems");
  EXPECT_EQ(d.product, "Tower 5000");
  EXPECT_EQ(d.serialNumber, "ET5K-0012345");

  // Nothing after the end-of-table structure is read.
  EXPECT_EQ(decode(goodTable() + Bytes{0xFF, 0xFF}).structures().size(), 4u);
  EXPECT_EQ(decode(goodTable() + Bytes{0xFF, 0xFF}).problem(), "");
}

TEST(SmbiosTable, StringIndexesOutsideTheSetOrFormattedPartGiveEmptyText) {
  // Manufacturer index 9 of 1 string; product index 0; the serial's offset is past a short structure.
  const SmbiosDescription d = decode(structure(1, 1, {9, 0, 1}, {"only"})).description();
  EXPECT_EQ(d.manufacturer, "");
  EXPECT_EQ(d.product, "");
  EXPECT_EQ(d.serialNumber, "");
  EXPECT_EQ(SmbiosTable::decode(nullptr, 10).structures().size(), 0u);
}

TEST(SmbiosTable, MalformedTablesKeepWhatCameBefore) {
  const Bytes good = bios();
  struct Case {
    const char* name;
    Bytes bytes;
    std::size_t kept;
    const char* problem;
  };
  Bytes tooShort = good + Bytes{1, 3, 0, 0, 0, 0};
  Bytes pastEnd = good + Bytes{1, 0x40, 0, 0, 1, 2};
  Bytes noTerminator = good + Bytes{1, 5, 0, 0, 1, 'a', 'b', 0};
  Bytes noStrings = good + Bytes{1, 4, 0, 0};
  Bytes oneZero = good + Bytes{1, 4, 0, 0, 0};
  Bytes truncatedHeader = good + Bytes{1, 4};
  const Case cases[] = {
      {"length below the header", tooShort, 1, "structure length 3 too short at offset 58"},
      {"length past the end", pastEnd, 1, "structure length 64 runs past the end at offset 58"},
      {"string without the set terminator", noTerminator, 1, "string set without terminator at offset 58"},
      {"no string set at all", noStrings, 1, "string set without terminator at offset 58"},
      {"half a terminator", oneZero, 1, "string set without terminator at offset 58"},
      {"truncated header", truncatedHeader, 1, "structure header truncated at offset 58"},
      {"empty", {}, 0, ""},
  };
  ASSERT_EQ(good.size(), 58u);
  for (const Case& c : cases) {
    const SmbiosTable table = decode(c.bytes);
    EXPECT_EQ(table.structures().size(), c.kept) << c.name;
    EXPECT_EQ(table.problem(), c.problem) << c.name;
  }
  EXPECT_EQ(decode(noTerminator).description().biosVendor, "Example Firmware Co.");
}

// Random and mutated tables: under the sanitizer build any read outside the
// data is a finding. Deterministic, so a failure repeats.
TEST(SmbiosTable, RandomAndMutatedTablesAreReadSafely) {
  std::mt19937 random(20240304);
  const Bytes seed = goodTable();
  std::size_t decoded = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes;
    if (round % 4 == 0) {
      bytes.resize(random() % 300);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    } else {
      bytes = seed;
      const int mutations = 1 + static_cast<int>(random() % 8);
      for (int m = 0; m < mutations; ++m) {
        const std::size_t at = random() % bytes.size();
        switch (random() % 4) {
          case 0: bytes[at] = static_cast<std::uint8_t>(random()); break;
          case 1: bytes[at] = 0; break;
          case 2: bytes.resize(at + 1); break;  // truncate
          default: bytes.insert(bytes.begin() + static_cast<long>(at), static_cast<std::uint8_t>(random()));
        }
      }
    }
    // Exact-size copies so the sanitizer sees the end of the data.
    auto* exact = new std::uint8_t[bytes.size() + (bytes.empty() ? 1 : 0)];
    std::copy(bytes.begin(), bytes.end(), exact);
    const SmbiosTable table = SmbiosTable::decode(exact, bytes.size());
    const SmbiosDescription d = table.description();
    std::size_t total = 0;
    for (const SmbiosStructure& s : table.structures()) {
      total += s.formatted.size();
      for (const std::string& text : s.strings) total += text.size() + 1;
      EXPECT_GE(s.formatted.size(), 4u);
    }
    EXPECT_LE(total, bytes.size());
    decoded += table.structures().size();
    delete[] exact;
    (void)d;
  }
  EXPECT_GT(decoded, 0u);
}

class SmbiosInitialization : public firmware_test::TracedTest {};

TEST_F(SmbiosInitialization, ReadsTheFirmwareTable) {
  auto machine = machineWithFirmware(R"({"smbios":{"version":"3.2","table":")" + hex(goodTable()) + R"("}})");
  SMBIOS reader(*machine);
  ASSERT_TRUE(reader.initialization());
  EXPECT_EQ(reader.majorVersion(), 3);
  EXPECT_EQ(reader.minorVersion(), 2);
  EXPECT_EQ(reader.tableData(), goodTable());
  EXPECT_EQ(reader.description().product, "Tower 5000");
  EXPECT_TRUE(messages(kTraceWarning).empty());
  EXPECT_TRUE(messages(kTraceError).empty());
}

TEST_F(SmbiosInitialization, FallsBackToWmi) {
  const std::string table = R"("table":")" + hex(goodTable()) + "\"";
  for (const std::string& smbios : {R"({"firmware_table":"missing",)" + table + "}",
                                   R"({"firmware_table":"fails",)" + table + "}",
                                   R"({"header_length":4000,)" + table + "}"}) {
    SetUp();
    auto machine = machineWithFirmware(R"({"smbios":)" + smbios + "}");
    SMBIOS reader(*machine);
    ASSERT_TRUE(reader.initialization()) << smbios;
    EXPECT_EQ(reader.tableData(), goodTable());
    EXPECT_EQ(reader.majorVersion(), 3);
    EXPECT_EQ(reader.minorVersion(), 4);
    EXPECT_EQ(reader.description().biosVersion, "F.42");
    const auto warnings = messages(kTraceWarning);
    ASSERT_FALSE(warnings.empty());
    EXPECT_EQ(warnings.back(), "Failed to GetSystemFirmwareTable, call getWmiSmbios.") << smbios;
  }
}

TEST_F(SmbiosInitialization, WmiFailuresNameTheirStep) {
  const std::string table = R"("smbios":{"firmware_table":"missing","table":"7F 04 00 00 00 00"})";
  struct Case {
    std::string machine;
    const char* error;
  };
  const Case cases[] = {
      {R"({"com":{"initialize_hresult":-2147467259},"firmware":{)" + table + "}}",
       "Failed to CoInitialize. Error code = 0x80004005"},
      {R"({"com":{"security_hresult":-2147024891},"firmware":{)" + table + "}}",
       "Failed to initialize security. Error code = 0x80070005"},
      {R"({"firmware":{"wmi":{"locator":"0x80040154"},)" + table + "}}",
       "Failed to CoCreateInstance(CLSID_WbemLocator). Error code = 0x80040154"},
      {R"({"firmware":{"wmi":{"wmi":{"connect":"0x8004100E"}},)" + table + "}}",
       "Failed to ConnectServer(ROOT\\WMI). Error code = 0x8004100e"},
      {R"({"firmware":{"wmi":{"wmi":{"proxy_blanket":"E_FAIL"}},)" + table + "}}",
       "Failed to CoSetProxyBlanket. Error code = 0x80004005"},
      {R"({"firmware":{"wmi":{"wmi":{"query":"E_FAIL"}},)" + table + "}}",
       "Failed to ExecQuery(MSSMBios_RawSMBiosTables). Error code = 0x80004005"},
      {R"({"firmware":{"smbios":{"firmware_table":"missing","wmi_row":false,"table":""}}})",
       "MSSMBios_RawSMBiosTables has no instance"},
      {R"({"firmware":{}})", "MSSMBios_RawSMBiosTables has no instance"},
  };
  for (const Case& c : cases) {
    SetUp();
    std::string text = c.machine;
    text.insert(1, R"("name":"t","os":{},)");
    platform::ProfileLoadResult r = platform::parseMachineProfile(text, "t.json");
    ASSERT_TRUE(r.ok) << r.error;
    platform::profile::ProfilePlatform machine(std::move(r.profile));
    SMBIOS reader(machine);
    EXPECT_FALSE(reader.initialization()) << c.machine;
    EXPECT_FALSE(reader.valid());
    EXPECT_EQ(messages(kTraceWarning).back(), "Failed to GetSystemFirmwareTable, call getWmiSmbios.");
    EXPECT_EQ(messages(kTraceError), std::vector<std::string>{c.error}) << c.machine;
  }
}

TEST_F(SmbiosInitialization, MalformedTableIsKeptAsFarAsItDecodes) {
  const Bytes broken = bios() + Bytes{1, 0x40, 0, 0, 1};
  auto machine = machineWithFirmware(R"({"smbios":{"table":")" + hex(broken) + R"("}})");
  SMBIOS reader(*machine);
  ASSERT_TRUE(reader.initialization());
  EXPECT_EQ(reader.table().structures().size(), 1u);
  EXPECT_EQ(reader.description().biosVendor, "Example Firmware Co.");
  EXPECT_EQ(reader.description().manufacturer, "");
  EXPECT_EQ(messages(kTraceWarning),
            std::vector<std::string>{"SMBIOS table decoding stopped: structure length 64 runs past the end at offset 58"});
}

TEST_F(SmbiosInitialization, ExampleMachines) {
  struct Case {
    const char* name;
    const char* product;
    int chassis;
  };
  for (const Case& c : {Case{"healthy-desktop", "Tower 5000", 3}, Case{"hybrid-notebook", "Glide 14 Hybrid", 10}}) {
    platform::ProfileLoadResult r = platform::loadMachineProfile(lumo::testkit::machineProfile(c.name).toStdString());
    ASSERT_TRUE(r.ok) << r.error;
    platform::profile::ProfilePlatform machine(std::move(r.profile));
    SMBIOS reader(machine);
    ASSERT_TRUE(reader.initialization()) << c.name;
    EXPECT_EQ(reader.table().problem(), "") << c.name;
    EXPECT_EQ(reader.description().product, c.product);
    ASSERT_GE(reader.table().structures().size(), 3u);
    EXPECT_EQ(reader.table().structures()[2].formatted[5], c.chassis) << "SMBIOS chassis agrees with WMI";
  }
}

}  // namespace
