/*
 * Tests the NVIDIA driver wrapper and the testbed library that answers in the driver's place, each
 * test on a small machine profile written to a temporary home. NvMachine writes that profile,
 * points LUMO_MACHINE_PROFILE at it, builds a ProfilePlatform from it and keeps its own hold on
 * the library, so after each wrapper is gone the test can ask the library whether anything was
 * left initialised. Parameterised suites cover readings and the error lines they log, a missing
 * library, settings saved to the machine's state file, failures at each driver step, and the
 * driver version and type. The last tests call the library's functions directly to pin down its
 * contract: handle checks, init counting, threads and concurrent saves.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "detectors/NvapiWrapper.h"
#include "platform/Libraries.h"
#include "platform/Nvapi.h"
#include "platform/host/HostPlatform.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"
#include "tests/kit/TraceCapture.h"

// NVIDIA's driver interface through the wrapper against the testbed's
// stand-in, on small machine profiles: the readings, a failure at each step,
// settings that last in the machine's state file, the driver's version and
// type; and the stand-in's own contract.

namespace {

namespace nv = platform::nvapi;
using lumo::testkit::TempHome;
using lumo::testkit::TraceCapture;
using nlohmann::json;

// Held only so the call runs during static initialisation, before any test starts; nothing reads
// the pointer afterwards.
[[maybe_unused]] testing::Environment* const g_trace = lumo::testkit::captureTrace("NvapiWrapperTest");

// The library lives in the test binaries' folder; NvMachine::write puts this path into every
// profile entry that neither names its own path nor marks the library absent.
std::string standInPath() { return (lumo::testkit::binDir() + "/libnvapi_standin.so").toStdString(); }

// The error-level lines logged since the last call, without their call site.
std::vector<std::string> takeErrors() {
  // Example: a line "f(a.cpp:9) load fail dll: x" comes back as "load fail dll: x"; a line without
  // ") " is kept whole. Taking the lines also empties the capture, so each call sees only what was
  // logged after the previous one.
  std::vector<std::string> errors;
  for (std::string& text : TraceCapture::takeTexts(kTraceError)) {
    const std::size_t site = text.find(") ");
    errors.push_back(site == std::string::npos ? text : text.substr(site + 2));
  }
  return errors;
}

// One machine whose "nvapi64.dll" entry is `entry`. The stand-in reads the
// profile named by LUMO_MACHINE_PROFILE itself, as it does in the program.
class NvMachine {
 public:
  // Construction order matters: the profile file must exist and the variable must be set before
  // the platform or the library is loaded, because the library reads the profile through the
  // variable itself.
  explicit NvMachine(const json& entry) {
    write(entry);
    qputenv("LUMO_MACHINE_PROFILE", file_.toUtf8());
    auto loaded = platform::loadMachineProfile(file_.toStdString());
    // A profile that fails to load aborts the test through the exception rather than leaving
    // platform_ null for platform() to dereference.
    if (!loaded.ok) throw std::runtime_error(loaded.error);
    platform_ = std::make_unique<platform::profile::ProfilePlatform>(std::move(loaded.profile));
    // The test's own hold on the stand-in: it stays loaded between wrappers,
    // so what a wrapper leaves open is still there to see.
    held_ = platform_->libraries().loadSystemLibrary("nvapi64.dll").library;
    // query_ stays null when the library cannot be loaded, so function() and nothingLeftOpen()
    // then answer null and false instead of calling through it.
    if (held_) query_ = held_->function<nv::QueryInterfaceFn>(nv::kQueryInterfaceName);
    // Drops whatever trace the profile load and the library load produced, so takeErrors() in a
    // test sees only the wrapper's own lines.
    TraceCapture::take();
  }
  // The library takes its machine from this variable on every start-up, so leaving it set would
  // send a later test's calls to a profile that no longer exists.
  ~NvMachine() { qunsetenv("LUMO_MACHINE_PROFILE"); }

  // Changes what the stand-in answers from now on (not where it is loaded from).
  void write(json entry) {
    // An entry with "present": false gets no path, which is how a missing library is described; an
    // explicit path is kept as given.
    if (!entry.contains("path") && entry.value("present", true)) entry["path"] = standInPath();
    // The profile name "nv-test" also names the state file that stateFile() returns.
    const json profile = {{"name", "nv-test"}, {"os", json::object()}, {"libraries", {{"nvapi64.dll", entry}}}};
    lumo::testkit::writeFile(file_, QByteArray::fromStdString(profile.dump(2)));
  }

  platform::Platform& platform() { return *platform_; }
  QString home() const { return home_.path(); }
  QString profileFile() const { return file_; }
  // The library keeps saved settings in this file under the home; it exists only after a
  // successful save, which the failure tests rely on.
  QString stateFile() const { return home_.folder("testbed/nv-test.state.json"); }
  json savedSettings() const {
    const QByteArray text = lumo::testkit::readFile(stateFile());
    // No file yields null json, so comparing it against an expected object fails rather than
    // throwing; otherwise only the "nvapi" → "settings" object is returned, and at() throws if
    // either key is missing.
    return text.isEmpty() ? json() : json::parse(text.toStdString()).at("nvapi").at("settings");
  }

  template <typename Function>
  Function function(nv::NvU32 id) {
    // The library hands out functions by numeric ID; an ID it does not know or one the profile
    // disabled comes back null, which the contract test checks.
    return query_ ? reinterpret_cast<Function>(query_(id)) : nullptr;
  }
  // True when no wrapper left the interface initialised: one more unload is refused.
  bool nothingLeftOpen() {
    const auto unload = function<nv::UnloadFn>(nv::kUnloadId);
    // The library counts initialisations; unload answers kApiNotInitialized only once the count is
    // back at zero, so this is true only when every Initialize was matched by an Unload.
    return unload && unload() == nv::kApiNotInitialized;
  }

 private:
  TempHome home_;
  // Initialised from home_, so home_ must stay declared above file_; members are built in
  // declaration order.
  QString file_ = home_.folder("machine.json");
  std::unique_ptr<platform::Platform> platform_;
  // Declared after platform_, so it is destroyed first and the library handle is released while
  // the platform that loaded it still exists.
  std::unique_ptr<platform::ILibrary> held_;
  nv::QueryInterfaceFn query_ = nullptr;
};

json setting(std::uint32_t value) { return {{"value", value}}; }

// Every setting the program reads, at its normal value.
json normalSettings() {
  // Five entries in all; only the unused one carries its own name, the others take the library's
  // built-in names that the readings below expect.
  return {{"0x10D2BB16", setting(0)},
          {"0x101E61A9", setting(0)},
          {"0x1074C972", setting(0)},
          {"0x0005F511", {{"value", 0}, {"name", "Unused setting"}}},
          {"0x1194F158", setting(0)}};
}

json withSettings(json changes) {
  json settings = normalSettings();
  // update() replaces whole top-level keys, so a change swaps in a setting's entire object rather
  // than merging into it.
  settings.update(changes);
  return {{"settings", settings}};
}

// --- readings --------------------------------------------------------------------

constexpr std::uint32_t kUntouchedValue = 777;
constexpr char kUntouchedName[] = "untouched";

struct Reading {
  int status;
  // 777 is only a marker: a failed read must hand it back unchanged.
  std::uint32_t value;  // kUntouchedValue: the call must leave value and name alone
  std::string name;
};

// Expected result of a read that fails before anything is filled in: the status alone, with the
// value and name still at their markers.
Reading failed(int status) { return {status, kUntouchedValue, kUntouchedName}; }

struct ReadingCase {
  const char* name;
  json entry;
  Reading aniso, fxaa, unused, gsync;
  // Compared whole after the four readings, so an extra or missing line fails as surely as a wrong
  // one.
  std::vector<std::string> errors;  // every error-level line, in order
};
// gtest prints a parameter through this overload, so failure messages show the case name instead
// of raw bytes.
void PrintTo(const ReadingCase& c, std::ostream* out) { *out << c.name; }

// Driver errors are logged as this exact text once takeErrors has cut the call site, leading space
// and trailing newline included; the library-loading lines below have neither.
std::string nvError(const char* message) { return std::string(" NVAPI error: ") + message + "\n"; }

std::vector<ReadingCase> readingCases() {
  const Reading anisoNormal{0, 0, "Anisotropic filtering mode"};
  const Reading fxaaNormal{0, 0, "Enable FXAA"};
  const Reading unusedNormal{0, 0, "Unused setting"};
  const Reading gsyncNormal{0, 0, "G-SYNC application mode"};
  // An absent setting still fills in its value of 0 and its name while returning -160, unlike the
  // unused and G-SYNC kinds, whose failures leave both untouched.
  const Reading anisoAbsent{-160, 0, "Anisotropic filtering mode"};
  const Reading fxaaAbsent{-160, 0, "Enable FXAA"};
  // One line per reading: each of the four reads fails at the same step and logs once.
  const std::vector<std::string> fourErrors = {nvError("NVAPI_ERROR"), nvError("NVAPI_ERROR"), nvError("NVAPI_ERROR"),
                                               nvError("NVAPI_ERROR")};
  json levelOnly = {{"settings", {{"0x101E61A9", setting(16)}}}};
  // Setting IDs in either case.
  json fxaaLowerCase = {{"settings", normalSettings()}};
  fxaaLowerCase["settings"].erase("0x1074C972");
  // The key differs from the normal entry only in letter case; the reading still finds it, under
  // the name the profile gives it.
  fxaaLowerCase["settings"]["0x1074c972"] = {{"value", 1}, {"name", "FXAA"}};
  json noMessages = json::object();
  // No "settings" key either, so every reading fails with -160; without the message function the
  // lines carry only the raw status.
  noMessages["interfaces"] = {{"NvAPI_GetErrorMessage", false}};

  return {
      {"normal", {{"settings", normalSettings()}}, anisoNormal, fxaaNormal, unusedNormal, gsyncNormal, {}},
      {"aniso_forced",
       withSettings({{"0x10D2BB16", setting(1)}, {"0x101E61A9", setting(16)}}),
       {0, 16, "Anisotropic filtering mode"}, fxaaNormal, unusedNormal, gsyncNormal, {}},
      {"aniso_level_without_selector",
       withSettings({{"0x10D2BB16", setting(0)}, {"0x101E61A9", setting(16)}}),
       anisoNormal, fxaaNormal, unusedNormal, gsyncNormal, {}},
      {"fxaa_forced_under_its_own_name",
       fxaaLowerCase,
       anisoNormal, {0, 1, "FXAA"}, unusedNormal, gsyncNormal, {}},
      {"gsync_on", withSettings({{"0x1194F158", setting(2)}}), anisoNormal, fxaaNormal, unusedNormal,
       {0, 2, "G-SYNC application mode"}, {}},
      {"settings_absent",
       json::object(),
       anisoAbsent, fxaaAbsent, failed(-160), failed(-160),
       {nvError("NVAPI_SETTING_NOT_FOUND"), nvError("NVAPI_SETTING_NOT_FOUND")}},
      // Without a selector the driver lets the application choose: no forced level.
      {"selector_absent", levelOnly, anisoNormal, fxaaAbsent, failed(-160), failed(-160),
       {nvError("NVAPI_SETTING_NOT_FOUND"), nvError("NVAPI_SETTING_NOT_FOUND")}},
      {"message_function_missing", noMessages, anisoAbsent, fxaaAbsent, failed(-160), failed(-160),
       {nvError("-160"), nvError("-160")}},
      {"initialize_fails", {{"status", {{"NvAPI_Initialize", -1}}}}, failed(-1), failed(-1), failed(-1), failed(-1),
       fourErrors},
      {"initialize_answers_an_unknown_status", {{"status", {{"NvAPI_Initialize", -170}}}}, failed(-170), failed(-170),
       failed(-170), failed(-170),
       {nvError("NVAPI status -170"), nvError("NVAPI status -170"), nvError("NVAPI status -170"),
        nvError("NVAPI status -170")}},
      {"create_session_missing", {{"settings", normalSettings()}, {"interfaces", {{"NvAPI_DRS_CreateSession", false}}}},
       failed(-3), failed(-3), failed(-3), failed(-3),
       {nvError("NVAPI_NO_IMPLEMENTATION"), nvError("NVAPI_NO_IMPLEMENTATION"), nvError("NVAPI_NO_IMPLEMENTATION"),
        nvError("NVAPI_NO_IMPLEMENTATION")}},
      {"load_settings_fails", {{"settings", normalSettings()}, {"status", {{"NvAPI_DRS_LoadSettings", -1}}}},
       failed(-1), failed(-1), failed(-1), failed(-1), fourErrors},
      {"base_profile_fails", {{"settings", normalSettings()}, {"status", {{"NvAPI_DRS_GetBaseProfile", -1}}}},
       failed(-1), failed(-1), failed(-1), failed(-1), fourErrors},
      {"get_setting_fails", {{"settings", normalSettings()}, {"status", {{"NvAPI_DRS_GetSetting", -1}}}},
       failed(-1), failed(-1), failed(-1), failed(-1), fourErrors},
      {"get_setting_missing", {{"settings", normalSettings()}, {"interfaces", {{"NvAPI_DRS_GetSetting", false}}}},
       failed(-3), failed(-3), failed(-3), failed(-3),
       {nvError("NVAPI_NO_IMPLEMENTATION"), nvError("NVAPI_NO_IMPLEMENTATION"), nvError("NVAPI_NO_IMPLEMENTATION"),
        nvError("NVAPI_NO_IMPLEMENTATION")}},
      // A failing clean-up is reported; the reading stands.
      {"destroy_session_fails", {{"settings", normalSettings()}, {"status", {{"NvAPI_DRS_DestroySession", -1}}}},
       anisoNormal, fxaaNormal, unusedNormal, gsyncNormal, fourErrors},
  };
}

// One instance per ReadingCase; the name generator below turns each case's name into the test's
// suffix, so names must stay plain identifiers.
class NvapiReadings : public testing::TestWithParam<ReadingCase> {};

TEST_P(NvapiReadings, EachKindAndItsErrorLines) {
  const ReadingCase& c = GetParam();
  NvMachine machine(c.entry);
  // Started before the wrapper exists so the library's own output, including any "still open"
  // report at its last unload, is captured.
  testing::internal::CaptureStderr();
  nvapi::NvapiWrapper wrapper(machine.platform());
  // Asserted rather than expected: an unusable wrapper would make every later check here
  // meaningless.
  ASSERT_TRUE(wrapper.usable());
  const std::pair<int, const Reading*> kinds[] = {
      {nvapi::kAnisoMode, &c.aniso}, {nvapi::kFxaaEnable, &c.fxaa},
      {nvapi::kUnusedSetting, &c.unused}, {nvapi::kGsyncApplicationMode, &c.gsync}};
  // Each reading starts from the markers, so a call that should fail without touching its outputs
  // is caught if it writes anyway.
  for (const auto& [kind, expected] : kinds) {
    std::uint32_t value = kUntouchedValue;
    QString name = kUntouchedName;
    EXPECT_EQ(wrapper.getSetting(kind, value, name), expected->status) << "kind " << kind;
    EXPECT_EQ(value, expected->value) << "kind " << kind;
    EXPECT_EQ(name.toStdString(), expected->name) << "kind " << kind;
  }
  EXPECT_EQ(takeErrors(), c.errors);
  // Must be read before the early return below, since gtest's stderr capture has to be closed once
  // started.
  const std::string standInLines = testing::internal::GetCapturedStderr();
  // A session the driver refused to destroy is the one thing that may stay.
  if (c.entry.value("status", json::object()).contains("NvAPI_DRS_DestroySession")) return;
  // The library reports open sessions on stderr at its last unload; none may be left after a
  // wrapper that cleaned up normally.
  EXPECT_EQ(standInLines.find("still open"), std::string::npos) << standInLines;
  EXPECT_TRUE(machine.nothingLeftOpen());
}

INSTANTIATE_TEST_SUITE_P(Machines, NvapiReadings, testing::ValuesIn(readingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the library itself missing ---------------------------------------------------------

struct UnusableCase {
  const char* name;
  json entry;
  std::vector<std::string> errors;
};
void PrintTo(const UnusableCase& c, std::ostream* out) { *out << c.name; }

class NvapiUnusable : public testing::TestWithParam<UnusableCase> {};

// The reason is logged at construction; after that every call must fail quietly and leave the
// machine's state file uncreated.
TEST_P(NvapiUnusable, SaysWhyOnceAndDoesNothing) {
  const UnusableCase& c = GetParam();
  NvMachine machine(c.entry);
  nvapi::NvapiWrapper wrapper(machine.platform());
  EXPECT_FALSE(wrapper.usable());
  EXPECT_EQ(takeErrors(), c.errors);

  std::uint32_t value = kUntouchedValue;
  QString name = kUntouchedName;
  // Any nonzero status passes; only the untouched value and the empty error list below are pinned.
  EXPECT_NE(wrapper.getSetting(nvapi::kFxaaEnable, value, name), 0);
  EXPECT_EQ(value, kUntouchedValue);
  EXPECT_NE(wrapper.setSetting(nvapi::kFxaaEnable, 0), 0);
  EXPECT_EQ(wrapper.getDriverAndBranchVersion(), "");
  EXPECT_EQ(wrapper.getDriverType(), "unknown");
  EXPECT_EQ(takeErrors(), std::vector<std::string>{});
  EXPECT_FALSE(QFile::exists(machine.stateFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Machines, NvapiUnusable,
    testing::Values(
        UnusableCase{"library_absent",
                     {{"present", false}},
                     {"cannot find the dll: nvapi64.dll", "load fail dll: nvapi64.dll"}},
        UnusableCase{"library_not_loadable",
                     {{"path", (QStringLiteral(LUMO_TEST_SOURCE_DIR) + "/testbed/nvapi/exports.map").toStdString()}},
                     {"cannot find the dll: nvapi64.dll", "load fail dll: nvapi64.dll"}},
        UnusableCase{"query_interface_missing",
                     {{"functions", {{"nvapi_QueryInterface", false}}}},
                     {"NvAPI_QueryInterface load fail: nvapi64.dll", "load fail dll: nvapi64.dll"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NvapiWrapperOnHost, NoInterfaceOnThisComputer) {
  platform::host::HostPlatform host;
  // Looked up in upper case, yet the expected lines name it in lower case.
  const platform::LibraryLoad loaded = host.libraries().loadSystemLibrary("NVAPI64.DLL");
  // On this host the lookup finds nothing, and the detail text says why.
  EXPECT_EQ(loaded.errorCode, platform::kErrorModNotFound);
  EXPECT_NE(loaded.detail.find("only with the Windows driver"), std::string::npos) << loaded.detail;
  // Discards the direct lookup's trace so only the wrapper's two lines are compared.
  TraceCapture::take();
  nvapi::NvapiWrapper wrapper(host);
  EXPECT_FALSE(wrapper.usable());
  EXPECT_EQ(takeErrors(), (std::vector<std::string>{"cannot find the dll: nvapi64.dll", "load fail dll: nvapi64.dll"}));
}

// --- writing settings ----------------------------------------------------------------------

// A machine where all three checked settings are off their normal value.
json forcedSettings() {
  // The G-SYNC entry's own default of 1 is what restore_all_defaults is expected to save back,
  // while the other settings go to 0.
  return withSettings({{"0x10D2BB16", setting(1)},
                       {"0x101E61A9", setting(16)},
                       {"0x1074C972", setting(1)},
                       {"0x1194F158", {{"value", 1}, {"default", 1}}}});
}

// Fails the test on a nonzero status but still returns the value, which is the 777 marker if the
// read filled nothing in.
std::uint32_t read(nvapi::NvapiWrapper& wrapper, int kind) {
  std::uint32_t value = kUntouchedValue;
  QString name;
  const int status = wrapper.getSetting(kind, value, name);
  EXPECT_EQ(status, 0) << "kind " << kind;
  return value;
}

struct SetCase {
  const char* name;
  int kind;
  std::uint32_t value;
  // Only the settings the set touched appear; an untouched forced value must not be copied into
  // the state file.
  json saved;  // the settings the state file holds afterwards: those the set changed
  // Kinds as numbers, matching the child program's arguments: 0 anisotropic, 1 FXAA, 2 restore all
  // defaults, 3 unused, 4 G-SYNC.
  std::vector<std::pair<int, std::uint32_t>> readBack;  // kind -> what a later wrapper reads
};
void PrintTo(const SetCase& c, std::ostream* out) { *out << c.name; }

class NvapiSettingsSaved : public testing::TestWithParam<SetCase> {};

TEST_P(NvapiSettingsSaved, LastForTheNextWrapper) {
  const SetCase& c = GetParam();
  NvMachine machine(forcedSettings());
  {
    // Scoped so the wrapper is destroyed, and the driver unloaded, before the state file and the
    // open count are checked.
    nvapi::NvapiWrapper wrapper(machine.platform());
    EXPECT_EQ(wrapper.setSetting(c.kind, c.value), 0);
  }
  EXPECT_EQ(takeErrors(), std::vector<std::string>{});
  EXPECT_TRUE(machine.nothingLeftOpen());
  EXPECT_EQ(machine.savedSettings(), c.saved);

  // A fresh wrapper proves the values come back from the state file rather than from the first
  // wrapper's session.
  nvapi::NvapiWrapper later(machine.platform());
  for (const auto& [kind, value] : c.readBack) EXPECT_EQ(read(later, kind), value) << "kind " << kind;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NvapiSettingsSaved,
    testing::Values(
        // Zero only hands the choice back to applications; the level stays.
        SetCase{"aniso_off", 0, 0, {{"0x10D2BB16", 0}}, {{0, 0}, {1, 1}}},
        SetCase{"aniso_level", 0, 8, {{"0x10D2BB16", 1}, {"0x101E61A9", 8}}, {{0, 8}}},
        SetCase{"fxaa_off", 1, 0, {{"0x1074C972", 0}}, {{1, 0}, {4, 1}, {0, 16}}},
        SetCase{"unused_setting", 3, 5, {{"0x0005F511", 5}}, {{3, 5}}},
        SetCase{"gsync_off", 4, 0, {{"0x1194F158", 0}}, {{4, 0}, {1, 1}}},
        SetCase{"restore_all_defaults", 2, 0,
                {{"0x0005F511", 0}, {"0x10D2BB16", 0}, {"0x101E61A9", 0}, {"0x1074C972", 0}, {"0x1194F158", 1}},
                {{0, 0}, {1, 0}, {4, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NvapiWrapper, AddsASettingTheDriverDidNotHave) {
  // The machine starts with no settings at all, where a read would answer -160; the set must
  // create the entry, and the same wrapper then reads it back.
  NvMachine machine(json::object());
  nvapi::NvapiWrapper wrapper(machine.platform());
  EXPECT_EQ(wrapper.setSetting(nvapi::kGsyncApplicationMode, 3), 0);
  std::uint32_t value = 0;
  QString name;
  EXPECT_EQ(wrapper.getSetting(nvapi::kGsyncApplicationMode, value, name), 0);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(name, "G-SYNC application mode");
}

struct FailedSetCase {
  const char* name;
  // Merged with update(), so "status" or "interfaces" is added beside the forced settings.
  json change;  // merged into the entry of forcedSettings()
  int kind;
  std::uint32_t value;
  int status;
  std::vector<std::string> errors;
};
void PrintTo(const FailedSetCase& c, std::ostream* out) { *out << c.name; }

class NvapiSetFails : public testing::TestWithParam<FailedSetCase> {};

TEST_P(NvapiSetFails, ReturnsTheFailureAndSavesNothing) {
  const FailedSetCase& c = GetParam();
  json entry = forcedSettings();
  entry.update(c.change);
  NvMachine machine(entry);
  {
    nvapi::NvapiWrapper wrapper(machine.platform());
    EXPECT_EQ(wrapper.setSetting(c.kind, c.value), c.status);
  }
  EXPECT_EQ(takeErrors(), c.errors);
  // A set that fails at any step must not leave a partial state file behind.
  EXPECT_FALSE(QFile::exists(machine.stateFile()));
  EXPECT_TRUE(machine.nothingLeftOpen());

  // Rewriting without the injected failure shows that the forced values are still what the driver
  // holds.
  machine.write(forcedSettings());
  nvapi::NvapiWrapper later(machine.platform());
  EXPECT_EQ(read(later, nvapi::kFxaaEnable), 1u);
  EXPECT_EQ(read(later, nvapi::kAnisoMode), 16u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, NvapiSetFails,
    testing::Values(
        FailedSetCase{"save_fails", {{"status", {{"NvAPI_DRS_SaveSettings", -1}}}}, 1, 0, -1,
                      {nvError("NVAPI_ERROR")}},
        FailedSetCase{"save_missing", {{"interfaces", {{"NvAPI_DRS_SaveSettings", false}}}}, 1, 0, -3,
                      {nvError("NVAPI_NO_IMPLEMENTATION")}},
        FailedSetCase{"set_fails", {{"status", {{"NvAPI_DRS_SetSetting", -5}}}}, 0, 0, -5,
                      {nvError("NVAPI_INVALID_ARGUMENT")}},
        FailedSetCase{"restore_fails", {{"status", {{"NvAPI_DRS_RestoreAllDefaults", -1}}}}, 2, 0, -1,
                      {nvError("NVAPI_ERROR")}},
        FailedSetCase{"initialize_fails", {{"status", {{"NvAPI_Initialize", -4}}}}, 4, 0, -4,
                      {nvError("NVAPI_API_NOT_INITIALIZED")}},
        FailedSetCase{"create_session_missing", {{"interfaces", {{"NvAPI_DRS_CreateSession", false}}}}, 1, 0, -3,
                      {nvError("NVAPI_NO_IMPLEMENTATION")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NvapiWrapper, KindsOutsideTheTableAreRefusedBeforeTheDriverIsAsked) {
  // Initialize fails on this machine, so any call that reached the driver would log an error line;
  // the empty list below proves each refusal happened first.
  NvMachine machine({{"settings", normalSettings()}, {"status", {{"NvAPI_Initialize", -1}}}});
  nvapi::NvapiWrapper wrapper(machine.platform());
  std::uint32_t value = kUntouchedValue;
  QString name;
  // Restore-all-defaults is a kind only setSetting accepts; as a read it is refused like the
  // out-of-range ones.
  for (int kind : {-1, int{nvapi::kRestoreAllDefaults}, 5}) EXPECT_NE(wrapper.getSetting(kind, value, name), 0) << kind;
  for (int kind : {-1, 5}) EXPECT_NE(wrapper.setSetting(kind, 0), 0) << kind;
  EXPECT_EQ(value, kUntouchedValue);
  EXPECT_EQ(takeErrors(), std::vector<std::string>{}) << "Initialize was called";
}

// A process started later reads what this one saved.
TEST(NvapiWrapper, SavedSettingsReachTheNextProcess) {
  NvMachine machine(forcedSettings());
  {
    nvapi::NvapiWrapper wrapper(machine.platform());
    ASSERT_EQ(wrapper.setSetting(nvapi::kFxaaEnable, 0), 0);
    ASSERT_EQ(wrapper.setSetting(nvapi::kAnisoMode, 4), 0);
  }
  // Each child prints "<status> <value> <name>"; G-SYNC was never set here, so it still reads its
  // forced 1.
  for (const auto& [kind, expected] : {std::pair{"1", "0 0 Enable FXAA"}, std::pair{"0", "0 4 Anisotropic filtering mode"},
                                       std::pair{"4", "0 1 G-SYNC application mode"}}) {
    lumo::testkit::ProgramRun run;
    run.program = QStringLiteral(LUMO_NVAPI_WRAPPER_CHILD);
    run.arguments = {kind};
    // The child gets the same home and profile, so it finds the state file this process saved.
    run.home = machine.home();
    run.profile = machine.profileFile();
    const lumo::testkit::RunResult result = run.run();
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_EQ(result.standardOutput.trimmed().toStdString(), expected) << "kind " << kind;
  }
}

// --- driver version and type -----------------------------------------------------------

struct VersionCase {
  const char* name;
  json entry;
  std::string version;
};
void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

class NvapiDriverVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(NvapiDriverVersion, AsText) {
  NvMachine machine(GetParam().entry);
  nvapi::NvapiWrapper wrapper(machine.platform());
  EXPECT_EQ(wrapper.getDriverAndBranchVersion().toStdString(), GetParam().version);
  EXPECT_TRUE(machine.nothingLeftOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Machines, NvapiDriverVersion,
    testing::Values(VersionCase{"one_digit_remainder", {{"driver_version", 53105}, {"branch", "r530_00"}}, "531.5"},
                    VersionCase{"two_digit_remainder", {{"driver_version", 53190}}, "531.90"},
                    VersionCase{"round", {{"driver_version", 55100}}, "551.0"},
                    VersionCase{"call_fails",
                                {{"driver_version", 53105}, {"status", {{"NvAPI_SYS_GetDriverAndBranchVersion", -1}}}},
                                ""},
                    VersionCase{"call_missing",
                                {{"driver_version", 53105},
                                 {"interfaces", {{"NvAPI_SYS_GetDriverAndBranchVersion", false}}}},
                                ""},
                    VersionCase{"initialize_fails",
                                {{"driver_version", 53105}, {"status", {{"NvAPI_Initialize", -1}}}},
                                ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct TypeCase {
  const char* name;
  json entry;
  std::string type;
};
void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.name; }

class NvapiDriverType : public testing::TestWithParam<TypeCase> {};

TEST_P(NvapiDriverType, AskedOncePerWrapper) {
  const TypeCase& c = GetParam();
  NvMachine machine(c.entry);
  nvapi::NvapiWrapper wrapper(machine.platform());
  EXPECT_EQ(wrapper.getDriverType().toStdString(), c.type);
  EXPECT_TRUE(machine.nothingLeftOpen());

  // The driver changes under the wrapper: it keeps its first answer.
  machine.write({{"dch", c.type != "dch"}});
  // The same wrapper still answers from its first query, while a new one asks again and sees the
  // flipped type.
  EXPECT_EQ(wrapper.getDriverType().toStdString(), c.type);
  nvapi::NvapiWrapper fresh(machine.platform());
  // For the failure cases the rewritten machine says dch, so the fresh wrapper reads "dch".
  EXPECT_EQ(fresh.getDriverType().toStdString(), c.type == "dch" ? "standard" : "dch");
}

INSTANTIATE_TEST_SUITE_P(
    Machines, NvapiDriverType,
    testing::Values(TypeCase{"dch", {{"dch", true}}, "dch"}, TypeCase{"standard", {{"dch", false}}, "standard"},
                    TypeCase{"not_said", json::object(), "standard"},
                    TypeCase{"call_fails", {{"dch", true}, {"status", {{"NvAPI_SYS_GetDisplayDriverInfo", -1}}}},
                             "unknown"},
                    TypeCase{"call_missing",
                             {{"dch", true}, {"interfaces", {{"NvAPI_SYS_GetDisplayDriverInfo", false}}}},
                             "unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the stand-in's contract for any caller -------------------------------------------------

TEST(NvapiStandIn, RefusesWhatTheInterfaceRefuses) {
  // The 80-character branch is longer than the driver's info structure holds, which the truncation
  // check below relies on.
  NvMachine machine({{"settings", normalSettings()},
                     {"driver_version", 53105},
                     {"branch", std::string(80, 'b')},
                     {"interfaces", {{"NvAPI_DRS_RestoreAllDefaults", false}}}});
  // An ID the library does not know and one the profile disabled both come back null.
  EXPECT_EQ(machine.function<void*>(0x12345678), nullptr);
  EXPECT_EQ(machine.function<nv::DrsRestoreAllDefaultsFn>(nv::kDrsRestoreAllDefaultsId), nullptr);
  const auto initialize = machine.function<nv::InitializeFn>(nv::kInitializeId);
  const auto unload = machine.function<nv::UnloadFn>(nv::kUnloadId);
  const auto message = machine.function<nv::GetErrorMessageFn>(nv::kGetErrorMessageId);
  const auto create = machine.function<nv::DrsCreateSessionFn>(nv::kDrsCreateSessionId);
  const auto destroy = machine.function<nv::DrsDestroySessionFn>(nv::kDrsDestroySessionId);
  const auto load = machine.function<nv::DrsLoadSettingsFn>(nv::kDrsLoadSettingsId);
  const auto base = machine.function<nv::DrsGetBaseProfileFn>(nv::kDrsGetBaseProfileId);
  const auto get = machine.function<nv::DrsGetSettingFn>(nv::kDrsGetSettingId);
  const auto set = machine.function<nv::DrsSetSettingFn>(nv::kDrsSetSettingId);
  const auto info = machine.function<nv::SysGetDisplayDriverInfoFn>(nv::kSysGetDisplayDriverInfoId);
  const auto version = machine.function<nv::SysGetDriverAndBranchVersionFn>(nv::kSysGetDriverAndBranchVersionId);
  ASSERT_TRUE(initialize && unload && message && create && destroy && load && base && get && set && info && version);

  // Only the messages work before the interface is initialised.
  char text[nv::kShortStringMax] = {};
  nv::DrsSessionHandle session = nullptr;
  // Sessions need an initialised interface; error messages do not.
  EXPECT_EQ(create(&session), nv::kApiNotInitialized);
  EXPECT_EQ(message(nv::kSettingNotFound, text), nv::kOk);
  EXPECT_STREQ(text, "NVAPI_SETTING_NOT_FOUND");
  EXPECT_EQ(message(nv::kIncompatibleStructVersion, text), nv::kOk);
  EXPECT_STREQ(text, "NVAPI_INCOMPATIBLE_STRUCT_VERSION");

  ASSERT_EQ(initialize(), nv::kOk);
  ASSERT_EQ(create(&session), nv::kOk);
  nv::DrsProfileHandle profile = nullptr;
  EXPECT_EQ(base(session, &profile), nv::kOk);
  nv::DrsSetting record{};
  record.version = nv::kDrsSettingVersion;
  // Reading before LoadSettings is refused as not found, even though the profile holds the
  // setting.
  EXPECT_EQ(get(session, profile, nv::kFxaaEnableId, &record), nv::kSettingNotFound) << "nothing loaded yet";
  ASSERT_EQ(load(session), nv::kOk);
  // A version built for a different structure size or revision is refused before any lookup.
  record.version = nv::structVersion(sizeof record, 2);
  EXPECT_EQ(get(session, profile, nv::kFxaaEnableId, &record), nv::kIncompatibleStructVersion);
  record.version = nv::kDrsSettingVersion;
  EXPECT_EQ(get(session, nullptr, nv::kFxaaEnableId, &record), nv::kInvalidArgument);
  // A pointer that is not a session handle, here the record's own address, is rejected rather than
  // used.
  EXPECT_EQ(get(reinterpret_cast<nv::DrsSessionHandle>(&record), profile, nv::kFxaaEnableId, &record),
            nv::kInvalidArgument);
  ASSERT_EQ(get(session, profile, nv::kFxaaEnableId, &record), nv::kOk);
  EXPECT_EQ(record.settingType, nv::kDwordType);
  EXPECT_EQ(record.settingId, nv::kFxaaEnableId);
  EXPECT_EQ(QString::fromUtf16(record.settingName), "Enable FXAA");

  // Set without save: the session changes, the machine does not.
  record.currentValue.dword = 1;
  EXPECT_EQ(set(session, profile, &record), nv::kOk);
  ASSERT_EQ(get(session, profile, nv::kFxaaEnableId, &record), nv::kOk);
  EXPECT_EQ(record.currentValue.dword, 1u);
  // A second session loads from the machine, not from the first session, so it sees the old value.
  nv::DrsSessionHandle second = nullptr;
  ASSERT_EQ(create(&second), nv::kOk);
  ASSERT_EQ(load(second), nv::kOk);
  nv::DrsProfileHandle secondProfile = nullptr;
  ASSERT_EQ(base(second, &secondProfile), nv::kOk);
  // Profile handles are tied to the session that handed them out.
  EXPECT_EQ(get(second, profile, nv::kFxaaEnableId, &record), nv::kInvalidArgument) << "another session's profile";
  ASSERT_EQ(get(second, secondProfile, nv::kFxaaEnableId, &record), nv::kOk);
  EXPECT_EQ(record.currentValue.dword, 0u);
  EXPECT_FALSE(QFile::exists(machine.stateFile()));

  EXPECT_EQ(destroy(second), nv::kOk);
  // A destroyed handle is refused by any later call on it.
  EXPECT_EQ(destroy(second), nv::kInvalidArgument) << "destroyed already";
  EXPECT_EQ(load(second), nv::kInvalidArgument);

  nv::DisplayDriverInfo driver{};
  // The zero-initialised structure has version 0, which the library refuses.
  EXPECT_EQ(info(&driver), nv::kIncompatibleStructVersion);
  driver.version = nv::kDisplayDriverInfoVersion;
  EXPECT_EQ(info(&driver), nv::kOk);
  EXPECT_EQ(driver.driverVersion, 53105u);
  // The 80 characters come back cut to 63.
  EXPECT_EQ(std::string(driver.branchString), std::string(63, 'b')) << "cut to fit";
  nv::NvU32 number = 0;
  EXPECT_EQ(version(nullptr, text), nv::kInvalidArgument);
  EXPECT_EQ(version(&number, text), nv::kOk);

  EXPECT_EQ(destroy(session), nv::kOk);
  EXPECT_EQ(unload(), nv::kOk);
  // Initialise once and unload once leaves the count at zero, so the extra unload is refused.
  EXPECT_EQ(unload(), nv::kApiNotInitialized);
}

TEST(NvapiStandIn, ForgottenSessionsAreSaidAtTheLastUnload) {
  NvMachine machine(json{{"settings", normalSettings()}});
  const auto initialize = machine.function<nv::InitializeFn>(nv::kInitializeId);
  const auto unload = machine.function<nv::UnloadFn>(nv::kUnloadId);
  const auto create = machine.function<nv::DrsCreateSessionFn>(nv::kDrsCreateSessionId);
  ASSERT_TRUE(initialize && unload && create);
  ASSERT_EQ(initialize(), nv::kOk);
  // Initialised twice, so two unloads are needed before the count is back at zero.
  ASSERT_EQ(initialize(), nv::kOk);
  nv::DrsSessionHandle session = nullptr;
  ASSERT_EQ(create(&session), nv::kOk);
  testing::internal::CaptureStderr();
  EXPECT_EQ(unload(), nv::kOk);
  // The first unload leaves one initialisation, so the forgotten session is not reported yet.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "still initialised once";
  testing::internal::CaptureStderr();
  EXPECT_EQ(unload(), nv::kOk);
  // Only the unload that brings the count to zero reports sessions never destroyed.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("1 settings session(s) still open"), std::string::npos);
}

TEST(NvapiStandIn, AnswersErrorsWithoutAMachine) {
  NvMachine machine(json{{"settings", normalSettings()}});
  const auto initialize = machine.function<nv::InitializeFn>(nv::kInitializeId);
  const auto message = machine.function<nv::GetErrorMessageFn>(nv::kGetErrorMessageId);
  ASSERT_TRUE(initialize && message);
  // Done after the function pointers were fetched, so the already-loaded library has to find its
  // machine again on Initialize and cannot.
  qunsetenv("LUMO_MACHINE_PROFILE");
  testing::internal::CaptureStderr();
  EXPECT_EQ(initialize(), nv::kError);
  char text[nv::kShortStringMax] = {};
  // Messages still work without a machine, so the failure can be described.
  EXPECT_EQ(message(nv::kError, text), nv::kOk);
  EXPECT_STREQ(text, "NVAPI_ERROR");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("LUMO_MACHINE_PROFILE"), std::string::npos);
}

// Two threads of one process use the interface at once, each with its own sessions.
TEST(NvapiStandIn, SessionsFromTwoThreads) {
  NvMachine machine(forcedSettings());
  // Atomic because both threads bump it; each loop builds and drops its own wrapper, so Initialize
  // and Unload interleave across the threads.
  std::atomic<int> failures{0};
  const auto work = [&] {
    for (int i = 0; i < 100; ++i) {
      nvapi::NvapiWrapper wrapper(machine.platform());
      std::uint32_t value = 0;
      QString name;
      // Every read must see the forced FXAA value of 1; any failed status or other value counts
      // once.
      if (wrapper.getSetting(nvapi::kFxaaEnable, value, name) != 0 || value != 1) ++failures;
    }
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0);
  // After both threads finish, every initialisation must have been matched, leaving nothing open.
  EXPECT_TRUE(machine.nothingLeftOpen());
}

}  // namespace

namespace {

// Two sessions loaded side by side, each saving its own change: both changes last.
TEST(NvapiStandIn, ASaveKeepsWhatAnotherSessionSavedMeanwhile) {
  NvMachine machine(forcedSettings());
  const auto initialize = machine.function<nv::InitializeFn>(nv::kInitializeId);
  const auto unload = machine.function<nv::UnloadFn>(nv::kUnloadId);
  const auto create = machine.function<nv::DrsCreateSessionFn>(nv::kDrsCreateSessionId);
  const auto destroy = machine.function<nv::DrsDestroySessionFn>(nv::kDrsDestroySessionId);
  const auto load = machine.function<nv::DrsLoadSettingsFn>(nv::kDrsLoadSettingsId);
  const auto base = machine.function<nv::DrsGetBaseProfileFn>(nv::kDrsGetBaseProfileId);
  const auto set = machine.function<nv::DrsSetSettingFn>(nv::kDrsSetSettingId);
  const auto save = machine.function<nv::DrsSaveSettingsFn>(nv::kDrsSaveSettingsId);
  ASSERT_TRUE(initialize && unload && create && destroy && load && base && set && save);
  ASSERT_EQ(initialize(), nv::kOk);
  // Both sessions load before either saves, so each holds the state as it was before the other's
  // change.
  nv::DrsSessionHandle sessions[2] = {};
  nv::DrsProfileHandle profiles[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(create(&sessions[i]), nv::kOk);
    ASSERT_EQ(load(sessions[i]), nv::kOk);
    ASSERT_EQ(base(sessions[i], &profiles[i]), nv::kOk);
  }
  const nv::NvU32 ids[2] = {nv::kFxaaEnableId, nv::kGsyncApplicationModeId};
  for (int i = 0; i < 2; ++i) {
    nv::DrsSetting record{};
    record.version = nv::kDrsSettingVersion;
    record.settingId = ids[i];
    record.settingType = nv::kDwordType;
    // Each session writes a different setting, both to 0, whereas the forced values on this
    // machine are nonzero.
    record.currentValue.dword = 0;
    ASSERT_EQ(set(sessions[i], profiles[i], &record), nv::kOk);
    // Each save must merge into the file as it stands, keeping the other session's saved change
    // rather than overwriting it with this session's stale copy.
    ASSERT_EQ(save(sessions[i]), nv::kOk);
  }
  for (nv::DrsSessionHandle session : sessions) EXPECT_EQ(destroy(session), nv::kOk);
  EXPECT_EQ(unload(), nv::kOk);
  const json saved = machine.savedSettings();
  // 9 is only the fallback for a missing key, so a setting the second save dropped fails here
  // instead of throwing.
  EXPECT_EQ(saved.value("0x1074C972", 9u), 0u) << saved.dump();
  EXPECT_EQ(saved.value("0x1194F158", 9u), 0u) << saved.dump();
}

}  // namespace
