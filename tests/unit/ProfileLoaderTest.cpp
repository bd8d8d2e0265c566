#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/SystemInfo.h"
#include "platform/profile/ProfileClock.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

using platform::loadMachineProfile;
using platform::parseMachineProfile;

namespace {

// Loads every JSON machine under testbed/machines through the file path, so the bundled profiles
// must keep passing the checks tested below.
TEST(ProfileLoader, EveryBundledMachineLoads) {
  const QStringList files = QDir(lumo::testkit::testDataPath("../testbed/machines")).entryList({"*.json"});
  // Without this, an empty or wrongly located folder would let the loop pass without checking
  // anything.
  ASSERT_FALSE(files.isEmpty());
  for (const QString& file : files) {
    const auto loaded = loadMachineProfile(lumo::testkit::testDataPath("../testbed/machines/" + file).toStdString());
    EXPECT_TRUE(loaded.ok) << loaded.error;
  }
}

TEST(ProfileLoader, ReadsTheFieldsAndTheirDefaults) {
  // Only name and os are required. The fields left out here, the Windows folder, free bytes to the
  // caller and drive type, show the defaults the loader fills in.
  const auto loaded = parseMachineProfile(R"({
    "name": "m", "os": {"major": 6, "minor": 1, "build": 7601},
    "clock": {"local_time": "2024-02-29T23:59:59.250"},
    "disks": [{"root": "C:\\", "total_bytes": 100, "free_bytes": 40}]
  })", "m.json");
  ASSERT_TRUE(loaded.ok) << loaded.error;
  const auto& p = loaded.profile;
  EXPECT_EQ(p.os.build, 7601u);
  // No windows directory is given in the text, so this value is the loader's default.
  EXPECT_EQ(p.os.windowsDirectory, "C:\\Windows");
  ASSERT_TRUE(p.clock.startLocalTime);
  EXPECT_EQ(p.clock.startLocalTime->millisecond, 250);
  ASSERT_EQ(p.disks.size(), 1u);
  EXPECT_EQ(p.disks[0].freeBytesToCaller, 40u) << "defaults to free_bytes";
  // The disk names no type, so it is read as a fixed drive.
  EXPECT_EQ(p.disks[0].type, platform::DriveType::Fixed);
}

// A profile whose unknown member "x" holds arrays so that the whole text nests `depth` deep.
std::string nestedProfile(std::size_t depth) {
  // The outer object is level one, so depth-1 brackets give depth levels. With depth 65 the prefix
  // takes 29 columns and the 64 '[' fill columns 30 to 93, so the bracket that opens level 65 sits
  // at column 93, the column the refusal message names.
  return R"({"name": "m", "os": {}, "x": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// Each case must fail. Its message must begin with the file prefix and contain the expected part,
// so a case can check just the start of a longer message, as the opengl crash_kind case does.
TEST(ProfileLoader, RefusesBadProfilesNamingTheFileAndTheField) {
  const struct {
    std::string text;
    const char* expected;  // part of the message after "machine profile bad.json: "
  } cases[] = {
      {"{", "not valid JSON"},
      {R"({"name": "m", "os": {"major": 1E400}})", "not valid JSON ([json.exception.out_of_range.406] number overflow"},
      {"[]", "field /: must be an object, found an array"},
      {R"({"os": {}})", "field /name: is required"},
      {R"({"name": "m"})", "field /os: is required"},
      {R"({"name": "m", "os": {}, "gpu": 1})", "field /gpu: is not a known field"},
      {R"({"name": "m", "os": {"majr": 10}})", "field /os/majr: is not a known field"},
      {R"({"name": 5, "os": {}})", "field /name: must be a string, found an integer"},
      {R"({"name": "m", "os": {"major": "10"}})", "field /os/major: must be a non-negative integer, found a string"},
      {R"({"name": "m", "os": {"major": -1}})", "field /os/major: must not be negative"},
      {R"({"name": "m", "os": {"build": 4294967296}})", "field /os/build: is out of range"},
      {R"({"name": "m", "os": {"major": 1.5}})", "field /os/major: must be a non-negative integer, found a number"},
      {R"({"name": "m", "os": {}, "clock": {"local_time": "2023-02-29T00:00:00"}})",
       "field /clock/local_time: must be a local time"},
      {R"({"name": "m", "os": {}, "clock": {"local_time": "2024-03-04 09:05:07"}})",
       "field /clock/local_time: must be a local time"},
      {R"({"name": "m", "os": {}, "clock": {"utc_offset_minutes": 900}})",
       "field /clock/utc_offset_minutes: is out of range"},
      {R"({"name": "m", "os": {}, "disks": {}})", "field /disks: must be an array, found an object"},
      {R"({"name": "m", "os": {}, "disks": [{"root": "C:\\"}, {"total_bytes": 1}]})", "field /disks/1/root: is required"},
      {R"({"name": "m", "os": {}, "disks": [{"root": "C:\\", "total_bytes": 1, "free_bytes": 2}]})",
       "field /disks/0/free_bytes: must not exceed total_bytes"},
      {R"({"name": "m", "os": {}, "disks": [{"root": "C:\\", "failing": "yes"}]})",
       "field /disks/0/failing: must be a boolean, found a string"},
      {R"({"name": "m", "os": {}, "disks": [{"root": "A:\\", "type": "floppy"}]})",
       "field /disks/0/type: must be one of fixed, removable, remote, cdrom, ramdisk, unknown, found \"floppy\""},
      {R"({"name": "m", "os": {}, "devices": {"display_devices": [{"instance_id": "x", "driver_desc": "a",
          "driver_desc_bytes": "61"}]}})",
       "field /devices/display_devices/0/driver_desc_bytes: cannot come with driver_desc"},
      {R"({"name": "m", "os": {}, "devices": {"display_devices": [{"instance_id": "x", "driver_desc_bytes": "4E 5"}]}})",
       "field /devices/display_devices/0/driver_desc_bytes: must be pairs of hexadecimal digits like \"00 18 00 00\"; byte 1 is not"},
      {R"({"name": "m", "os": {}, "libraries": {"libvpl.dll": {"hang_device_id": "56A0"}}})",
       "field /libraries/libvpl.dll/hang_device_id: needs hang_at"},
      {R"({"name": "m", "os": {}, "libraries": {"libvpl.dll": {"hang_at": "query_adapters", "hang_device_id": "56A00"}}})",
       "field /libraries/libvpl.dll/hang_device_id: must be one to four hexadecimal digits"},
      {R"({"name": "m", "os": {}, "engine": {"lumosdk_init": 2147483648}})", "field /engine/lumosdk_init: is out of range"},
      {R"({"name": "m", "os": {}, "engine": {"editor": 1}})", "field /engine/editor: must be a boolean, found an integer"},
      {R"({"name": "m", "os": {}, "engine": {"render_gpu": {"vendor_id": "10DG"}}})",
       "field /engine/render_gpu/vendor_id: must be 1 to 8 hexadecimal digits"},
      {R"({"name": "m", "os": {}, "engine": {"cbr": {"adapters": [{"vendor_id": "10DE", "device_id": "2504"}]}}})",
       "field /engine/cbr/adapters/0/result: is required"},
      {R"({"name": "m", "os": {}, "engine": {"cbr": {"adapters": [{"vendor_id": "0x", "device_id": "1", "result": 1}]}}})",
       "field /engine/cbr/adapters/0/vendor_id: must be 1 to 8 hexadecimal digits"},
      {R"({"name": "m", "os": {}, "engine": {"opengl": true}})", "field /engine/opengl: is not a known field"},
      {R"({"name": "m", "os": {}, "libraries": {"ravudurizedez.dll": {"functions": {"getLumoCommonUtils": false}}}})",
       "field /libraries/ravudurizedez.dll/functions/getLumoCommonUtils: is not a function of ravudurizedez.dll"},
      {R"({"name": "m", "os": {}, "host_app": {"exit_code": 256}})", "field /host_app/exit_code: is out of range"},
      {R"({"name": "m", "os": {}, "host_app": {"exit_codes": {"-updateDriver": "1"}}})",
       "field /host_app/exit_codes/-updateDriver: must be an integer, found a string"},
      {R"({"name": "m", "os": {}, "host_app": {"run_ms": -1}})", "field /host_app/run_ms: must not be negative"},
      {R"({"name": "m", "os": {}, "dxgi": {"crash_kind": "segfault"}})",
       "field /dxgi/crash_kind: must be one of access_violation, abort, found \"segfault\""},
      {R"({"name": "m", "os": {}, "dxgi": {"adapters": [{"description": "x", "crash_kind": 3}]}})",
       "field /dxgi/adapters/0/crash_kind: must be a string"},
      {R"({"name": "m", "os": {}, "opengl": {"crash_kind": "Abort"}})", "field /opengl/crash_kind: must be one of"},
      {R"({"name": "m", "os": {}, "state_file": ""})", "field /state_file: must not be empty"},
      {R"({"name": "m", "os": {}, "libraries": {"nvapi64.dll": {"settings": {"1074C972": {"value": 1}}}}})",
       "field /libraries/nvapi64.dll/settings/1074C972: must be a setting ID"},
      {R"({"name": "m", "os": {}, "libraries": {"nvapi64.dll": {"settings": {"0x1074C972": {"name": "FXAA"}}}}})",
       "field /libraries/nvapi64.dll/settings/0x1074C972/value: is required"},
      {R"({"name": "m", "os": {}, "libraries": {"nvapi64.dll": {"settings": {"0x1074C972": {"value": 1},
          "0x1074c972": {"value": 0}}}}})",
       "field /libraries/nvapi64.dll/settings/0x1074c972: names a setting that is listed already"},
      {R"({"name": "m", "os": {}, "libraries": {"nvapi64.dll": {"status": {"NvAPI_Initialise": -1}}}})",
       "field /libraries/nvapi64.dll/status/NvAPI_Initialise: is not a function of nvapi64.dll"},
      {R"({"name": "m", "os": {}, "libraries": {"nvapi64.dll": {"status": {"NvAPI_Initialize": 0}}}})",
       "field /libraries/nvapi64.dll/status/NvAPI_Initialize: must not be 0"},
      {R"({"name": "m", "os": {}, "libraries": {"nvapi64.dll": {"interfaces": {"NvAPI_DRS_SaveSettings": 0}}}})",
       "field /libraries/nvapi64.dll/interfaces/NvAPI_DRS_SaveSettings: must be a boolean"},
      {R"({"name": "m", "os": {}, "libraries": {"nvapi64.dll": {"dch": 1}}})",
       "field /libraries/nvapi64.dll/dch: must be a boolean"},
      // At the nesting limit the fields are checked; one level deeper the text is refused before that.
      {nestedProfile(64), "field /x: is not a known field"},
      {nestedProfile(65), "not valid JSON (arrays and objects nest deeper than 64 levels at line 1, column 93)"},
      {nestedProfile(100000), "not valid JSON (arrays and objects nest deeper than 64 levels at line 1, column 93)"},
  };
  // Every case is parsed under the same file name, so the prefix checked below is the same for all
  // of them.
  for (const auto& c : cases) {
    const auto loaded = parseMachineProfile(c.text, "bad.json");
    EXPECT_FALSE(loaded.ok) << c.text;
    const std::string prefix = "machine profile bad.json: ";
    // rfind with position 0 only matches at the very start, so this checks that the error begins
    // with the prefix.
    EXPECT_EQ(loaded.error.rfind(prefix, 0), 0u) << loaded.error;
    // The error only has to contain the expected text. The number-overflow case therefore only
    // checks the front of the JSON library's own exception text.
    EXPECT_NE(loaded.error.find(c.expected), std::string::npos) << "got: " << loaded.error << "\nfor: " << c.text;
  }

  // A key with a NUL inside is named whole: cut at the NUL it would name another field.
  using namespace std::string_literals;
  // The expected string uses the s suffix so that the embedded NUL is part of the comparison,
  // proving the message carries the key's full bytes and not just "os".
  EXPECT_EQ(parseMachineProfile(R"({"name": "m", "os": {}, "os\u0000x": 1})", "bad.json").error,
            "machine profile bad.json: field /os\0x: is not a known field"s);
  // Only the start is compared, so anything the message adds after naming the library does not
  // matter.
  EXPECT_EQ(parseMachineProfile(R"({"name": "m", "os": {}, "libraries": {"nvapi64.dll\u0000": {}}})", "bad.json")
                .error.rfind("machine profile bad.json: field /libraries/nvapi64.dll\0: is not a known library"s, 0),
            0u);
}

// Only the exact layout with real dates and times: no blanks, signs or short fields that a
// scanf-style reader would let through.
TEST(ProfileLoader, LocalTimesTakeOnlyTheExactLayout) {
  // Seven fields come out of one text. The ".250" fraction becomes millisecond 250, and 2024 being
  // a leap year makes February 29 valid.
  const std::optional<platform::LocalTime> leapDay = platform::parseLocalTime("2024-02-29T23:59:59.250");
  ASSERT_TRUE(leapDay);
  EXPECT_EQ(leapDay->year, 2024);
  EXPECT_EQ(leapDay->month, 2);
  EXPECT_EQ(leapDay->day, 29);
  EXPECT_EQ(leapDay->hour, 23);
  EXPECT_EQ(leapDay->second, 59);
  EXPECT_EQ(leapDay->millisecond, 250);
  // The epoch's first second is the earliest time accepted; the refused list shows
  // 1969-12-31T23:59:59 failing.
  EXPECT_TRUE(platform::parseLocalTime("1970-01-01T00:00:00"));
  // With no fraction part the millisecond is 0.
  EXPECT_EQ(platform::parseLocalTime("2024-03-04T09:05:07")->millisecond, 0);

  // Each entry breaks one rule: signs or blanks inside a field, one-digit fields, a one-digit
  // fraction, a trailing zone letter, a day the month lacks, a time before 1970, or hour 24 and
  // minute 60.
  const std::string refused[] = {
      "2024-+1-01T00:00:00",     "2024- 1-01T00:00:00",     "2024-01-01T+1:00:00",    " 2024-01-01T00:00:00",
      "2024-01-01T00:00:00.+12", "2024-01-01T00:00:00. 12", "2024-01-01T00:00:00.-12", "2024-1-01T00:00:00",
      "2024-01-01T00:00:00.1",   "2024-01-01T00:00:00Z",    "2023-02-29T00:00:00",    "2024-04-31T00:00:00",
      "1969-12-31T23:59:59",     "2024-01-01T24:00:00",     "2024-01-01T00:60:00",    "2024-00-10T00:00:00",
      std::string("2024-01-01T00:00:00\0abc", 23),
  };
  // The last entry is built with length 23 so that its NUL and "abc" stay in the string; it is
  // refused even though its first 19 characters form a valid time.
  for (const std::string& text : refused) EXPECT_FALSE(platform::parseLocalTime(text)) << text;
}

// Each crash_at has its own kind; without one a crash is an access violation.
TEST(ProfileLoader, ReadsCrashKinds) {
  // The top level and each adapter may name a crash kind of their own, and the adapters' kinds are
  // read apart from the top level's abort.
  const auto loaded = parseMachineProfile(R"({"name": "m", "os": {},
    "dxgi": {"crash_at": "enum_adapters", "crash_kind": "abort", "adapters": [
      {"description": "a", "crash_at": "create_device", "crash_kind": "abort"},
      {"description": "b", "crash_at": "create_device", "crash_kind": "access_violation"},
      {"description": "c", "crash_at": "get_desc"}]},
    "opengl": {"crash_at": "make_current", "crash_kind": "abort"}})", "m.json");
  ASSERT_TRUE(loaded.ok) << loaded.error;
  using platform::profile::CrashKind;
  const auto& dxgi = loaded.profile.dxgi;
  EXPECT_EQ(dxgi.crashKind, CrashKind::Abort);
  ASSERT_EQ(dxgi.adapters.size(), 3u);
  EXPECT_EQ(dxgi.adapters[0].crashKind, CrashKind::Abort);
  EXPECT_EQ(dxgi.adapters[1].crashKind, CrashKind::AccessViolation);
  // Adapter "c" names a crash point but no kind, so it gets the access-violation default and does
  // not take the top level's abort.
  EXPECT_EQ(dxgi.adapters[2].crashKind, CrashKind::AccessViolation);
  EXPECT_EQ(loaded.profile.opengl.crashKind, CrashKind::Abort);
  // A profile without an opengl section still reports the default kind.
  EXPECT_EQ(parseMachineProfile(R"({"name": "m", "os": {}})", "m.json").profile.opengl.crashKind,
            CrashKind::AccessViolation);
}

TEST(ProfileLoader, ReadsTheDriverInterfaceEntry) {
  // Setting keys are hexadecimal with a 0x prefix in either letter case. Statuses map function
  // names to numbers, and interfaces mark functions as present or missing.
  const auto loaded = parseMachineProfile(R"({"name": "m", "os": {}, "libraries": {"nvapi64.dll": {
    "settings": {"0x1074c972": {"value": 1}, "0x5F511": {"value": 2, "default": 3}, "0x1194F158": {"value": 0, "name": ""}},
    "driver_version": 53105, "branch": "r530_00", "dch": true,
    "status": {"NvAPI_DRS_SaveSettings": -1}, "interfaces": {"NvAPI_Unload": false, "NvAPI_Initialize": true}}}})",
                                          "m.json");
  ASSERT_TRUE(loaded.ok) << loaded.error;
  const auto& nvapi = loaded.profile.libraries.nvapi;
  ASSERT_EQ(nvapi.settings.size(), 3u);
  // The lower-case key "0x1074c972" is found under the number 0x1074C972, so keys are read as
  // numbers, not matched as text.
  EXPECT_EQ(nvapi.settings.at(0x1074C972).value, 1u);
  EXPECT_EQ(nvapi.settings.at(0x1074C972).name, "Enable FXAA") << "the driver's name for a setting the program reads";
  // This setting names no name and the test expects none to be filled in, unlike 0x1074C972 above.
  EXPECT_EQ(nvapi.settings.at(0x5F511).name, "");
  EXPECT_EQ(nvapi.settings.at(0x5F511).defaultValue, 3u);
  EXPECT_EQ(nvapi.settings.at(0x1194F158).name, "") << "a name given is kept, even an empty one";
  EXPECT_EQ(nvapi.driverVersion, 53105u);
  EXPECT_EQ(nvapi.branch, "r530_00");
  EXPECT_TRUE(nvapi.dch);
  // Only the statuses given are stored; functions not named in the profile are not in the map.
  EXPECT_EQ(nvapi.statuses, (std::map<std::string, std::int32_t>{{"NvAPI_DRS_SaveSettings", -1}}));
  // Only interfaces marked false are listed as missing; NvAPI_Initialize, marked true, is not.
  EXPECT_EQ(nvapi.missingInterfaces, std::vector<std::string>{"NvAPI_Unload"});
}

// Relative state files live in the per-user testbed folder; the default is named after the machine.
TEST(ProfileLoader, ResolvesTheStateFile) {
  lumo::testkit::TempHome home;
  // TempHome points the per-user folder at a temporary home, so the expected testbed path is built
  // from that home's absolute path.
  const std::string testbed = QDir(home.path()).absolutePath().toStdString() + "/testbed/";
  const struct {
    const char* text;
    std::string expected;
  } cases[] = {
      {R"({"name": "healthy-desktop", "os": {}})", testbed + "healthy-desktop.state.json"},
      {R"({"name": "two cards/one: ok", "os": {}})", testbed + "two_cards_one__ok.state.json"},
      {R"({"name": "m", "os": {}, "state_file": "shared/x.json"})", testbed + "shared/x.json"},
      {R"({"name": "m", "os": {}, "state_file": "/var/tmp/x.json"})", "/var/tmp/x.json"},
  };
  // In the second case the space, slash and colon in the name each become an underscore ("two
  // cards/one: ok" gives "two_cards_one__ok"). A relative state_file is joined to the testbed
  // folder, and an absolute one is kept as given.
  for (const auto& c : cases) {
    const auto loaded = parseMachineProfile(c.text, "m.json");
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.profile.stateFile, c.expected) << c.text;
  }
}

// Covers the two file-system refusals: a path that does not exist and a path that is a folder.
TEST(ProfileLoader, FilesThatCannotBeRead) {
  QTemporaryDir dir;
  const std::string missing = (dir.path() + "/none.json").toStdString();
  EXPECT_EQ(loadMachineProfile(missing).error, "machine profile " + missing + ": cannot be read");
  // A folder gets its own message rather than the "cannot be read" one.
  EXPECT_EQ(loadMachineProfile(dir.path().toStdString()).error,
            "machine profile " + dir.path().toStdString() + ": is a folder, not a file");
}

TEST(ProfilePlatform, AnswersFromTheProfile) {
  auto loaded = loadMachineProfile(lumo::testkit::machineProfile("win7-office").toStdString());
  ASSERT_TRUE(loaded.ok) << loaded.error;
  // The platform takes the profile by move, so the loaded result's profile is not used after this
  // line.
  platform::profile::ProfilePlatform machine(std::move(loaded.profile));

  const auto os = machine.system().osVersion();
  EXPECT_TRUE(os.isWindows);
  EXPECT_EQ(os.text, "Windows 6.1.7601 Professional Service Pack 1");
  EXPECT_EQ(machine.fileSystem().systemDirectory(), "C:\\Windows");
  EXPECT_EQ(machine.fileSystem().diskRoots(), (std::vector<std::string>{"C:\\", "E:\\"}));

  const auto c = machine.fileSystem().diskSpace("C:\\");
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.freeBytesToCaller, 1073741824u);
  EXPECT_EQ(c.freeBytes, 2147483648u);
  const auto e = machine.fileSystem().diskSpace("E:\\");
  EXPECT_FALSE(e.ok);
  EXPECT_EQ(e.errorCode, 21);
  // A root the profile does not list fails the query.
  EXPECT_FALSE(machine.fileSystem().diskSpace("Z:\\").ok);
  // Only machine facts come from the profile; the executable path is still the real one.
  EXPECT_FALSE(machine.system().executablePath().empty()) << "the program still runs from a real folder";
}

// Drive kinds as the profile gives them; free space as the state file holds it at each query.
TEST(ProfilePlatform, DisksAnswerTheirKindAndTheFreeSpaceTheStateFileHolds) {
  // The temporary home holds the testbed folder, so the state file this profile names by default
  // lands there.
  lumo::testkit::TempHome home;
  auto loaded = parseMachineProfile(R"({"name": "m", "os": {}, "disks": [
      {"root": "C:\\", "total_bytes": 1000, "free_bytes": 100, "free_bytes_to_caller": 90},
      {"root": "D:\\", "type": "cdrom"}, {"root": "E:\\", "type": "removable"}, {"root": "F:\\", "type": "remote"},
      {"root": "R:\\", "type": "ramdisk"}, {"root": "U:\\", "type": "unknown"}]})",
                                    "m.json");
  ASSERT_TRUE(loaded.ok) << loaded.error;
  // The path is copied before the profile is moved into the platform, because each case below
  // writes or removes that file.
  const std::string stateFile = loaded.profile.stateFile;
  platform::profile::ProfilePlatform machine(std::move(loaded.profile));
  platform::IFileSystem& disks = machine.fileSystem();
  using platform::DriveType;
  const std::map<std::string, DriveType> kinds = {{"C:\\", DriveType::Fixed},     {"D:\\", DriveType::CdRom},
                                                  {"E:\\", DriveType::Removable}, {"F:\\", DriveType::Remote},
                                                  {"R:\\", DriveType::RamDisk},   {"U:\\", DriveType::Unknown},
                                                  {"Z:\\", DriveType::NoRootDir}};
  for (const auto& [root, kind] : kinds) EXPECT_EQ(disks.driveType(root), kind) << root;

  const struct {
    const char* name;
    const char* state;  // the whole state file; nullptr: none
    std::uint64_t free;
    std::uint64_t toCaller;
  } cases[] = {
      {"no state file", nullptr, 100, 90},
      {"free space set: to the caller too", R"({"disks": {"C:\\": {"free_bytes": 800}}})", 800, 800},
      {"both set", R"({"disks": {"C:\\": {"free_bytes": 800, "free_bytes_to_caller": 700}}})", 800, 700},
      {"only to the caller", R"({"disks": {"C:\\": {"free_bytes_to_caller": 50}}})", 100, 50},
      {"root in lower case", R"({"disks": {"c:\\": {"free_bytes": 5}}})", 5, 5},
      {"more than the disk holds: passed over", R"({"disks": {"C:\\": {"free_bytes": 1001}}})", 100, 90},
      {"not byte counts: passed over", R"({"disks": {"C:\\": {"free_bytes": -1, "free_bytes_to_caller": "1"}}})",
       100, 90},
      {"another disk", R"({"disks": {"D:\\": {"free_bytes": 5}}})", 100, 90},
      {"section not an object", R"({"disks": []})", 100, 90},
      {"state file not an object", "[]", 100, 90},
  };
  // The same platform object serves every case, so each result depends only on the state file as
  // it is at that query.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing first keeps the cases independent; the nullptr case relies on no file being left
    // from the one before.
    std::filesystem::remove(stateFile);
    if (c.state) lumo::testkit::writeFile(QString::fromStdString(stateFile), c.state);
    const platform::DiskSpace space = disks.diskSpace("C:\\");
    ASSERT_TRUE(space.ok);
    // The total always comes from the profile; the state file only changes the two free counts,
    // and a free count above the total (1001 over 1000) is ignored.
    EXPECT_EQ(space.totalBytes, 1000u);
    EXPECT_EQ(space.freeBytes, c.free);
    EXPECT_EQ(space.freeBytesToCaller, c.toCaller);
  }
}

// The clock starts at the profile's local time and then advances with real time.
TEST(ProfileClock, StartsAtTheProfileTimeAndRuns) {
  // The last argument is the UTC offset in minutes, here 60 for UTC+1, and the time is one
  // millisecond before the new year.
  platform::profile::ProfileClock clock({2024, 12, 31, 23, 59, 59, 999}, 60);
  const auto t = clock.localNow();
  // Any call after the first millisecond rolls over into the new year.
  EXPECT_TRUE((t.year == 2024 && t.second == 59) || (t.year == 2025 && t.month == 1 && t.day == 1 && t.hour == 0));
  // 2024-12-31T23:59:59 at UTC+1 is 22:59:59 UTC.
  EXPECT_GE(clock.epochSeconds(), 1735685999);
  // 1735685999 is 2024-12-31T22:59:59 UTC. The 60-second allowance covers the real time that
  // passes during the test.
  EXPECT_LE(clock.epochSeconds(), 1735685999 + 60);
}

}  // namespace
