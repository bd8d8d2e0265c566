/*
 * Runs the three hardware detectors against a FakeDetectorContext, which records daemon commands,
 * configuration writes, backups, reverts and events, and against an EngineMachine whose profile
 * decides what the engine library answers. Each case builds a fresh context, or clears its records
 * with resetRecords between two calls on one detector. It then sets cards, OS version, switches
 * and daemon answers, and runs doCheck, checkInternal or applyDefault. The recorded commands and
 * writes are compared as space-joined text, and the event parameters and result JSON are checked
 * too. Trace warnings are captured for the whole binary, and tests that raise them drain them with
 * takeWarnings.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "detectors/CheckCbrEncodeDetector.h"
#include "detectors/GraphicsDriverDetector.h"
#include "detectors/LumoHwDetector.h"
#include "platform/Platform.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "system_wrappers/TraceLog.h"
#include "tests/kit/TempHome.h"
#include "tests/kit/TraceCapture.h"
#include "tests/unit/EngineMachine.h"
#include "tests/unit/FakeDetectorContext.h"
#include "tests/unit/TestCards.h"

// The engine and daemon checks: which decoders and encoders the machine's
// probes leave usable, what reaches the engine's configuration (nothing in a
// simulated check), and how the engine's answers become pages and flags. The
// engine is the testbed's stand-in, driven by a machine profile.

namespace {

using nlohmann::json;
using Answer = FakeDetectorContext::DaemonAnswer;

// The variable exists only for its initializer, which registers the trace-capturing gtest
// environment for this binary; [[maybe_unused]] keeps the otherwise unread pointer from drawing a
// warning.
[[maybe_unused]] testing::Environment* const g_traceEnvironment =
    lumo::testkit::captureTrace("HardwareDetectorsTest");

// Takes the warning-level trace texts captured so far. Tests call it before a check to drop
// earlier ones and after a check to inspect or discard what that check logged.
std::vector<std::string> takeWarnings() { return lumo::testkit::TraceCapture::takeTexts(kTraceWarning); }

// --- machines ---------------------------------------------------------------

const platform::OsVersion kWin10{true, 10, 0, 19045, "Windows 10.0.19045"};
const platform::OsVersion kWin7{true, 6, 1, 7601, "Windows 6.1.7601"};
const platform::OsVersion kWin81{true, 6, 3, 9600, "Windows 6.3.9600"};
const platform::OsVersion kLinux{false, 6, 8, 0, "Linux 6.8.0"};

// Each answer pairs how the daemon run went (0 ran, -1 never started, -2 timed out, as the names
// read) with its exit code. Only exit code 1 counts as a working probe.
const Answer kWorks{0, 1};
const Answer kFails{0, 0};
const Answer kCrash{0, static_cast<int>(0xC0000005u)};  // access violation, as the exit code reads it
const Answer kNotStarted{-1, 0};
const Answer kTimedOut{-2, 0};

// Builds a library-section fragment in which one exported function is reported absent. Used with
// withLibrary, it makes that symbol lookup fail while the library itself still loads.
json missing(const char* function) { return {{"functions", {{function, false}}}}; }

// --- records as text -----------------------------------------------------------

// The probe fields of a decode/encode report, in a fixed order.
std::string probesText(const EventTraceBaseTask& event) {
  // The order matches the HwCase::probes comment. A probed field holds the raw exit code (1 works,
  // 0 or 2 fails, the crash code as is), and -1 means no result. The dx9_support and dx11_support
  // fields read 1 only when one of their two probes gave 1.
  static const char* const kFields[] = {"dx9_0_support",  "dx9_1_support", "dx9_support",  "dx11_0_support",
                                        "dx11_1_support", "dx11_support",  "cuvid_support", "qsv_support",
                                        "env_nv_support", "env_qsv_support", "env_amf_support"};
  std::string text;
  // The empty-check adds a separator before every value but the first, so the text has no leading
  // space.
  for (const char* field : kFields)
    text += (text.empty() ? "" : " ") + std::to_string(event.params().at(field).get<int>());
  return text;
}

// Clears only the records and leaves cards, answers, switches and intValues alone, so a second
// call on the same context is judged by its own effects.
void resetRecords(FakeDetectorContext& context) {
  context.daemonCommands.clear();
  context.writes.clear();
  context.events.clear();
  context.backups = 0;
  context.reverts = 0;
}

// --- LumoHwDetector: decoder and encoder words -------------------------------------

struct HwCase {
  const char* name;
  std::vector<CardVendorType> vendors;
  platform::OsVersion os;
  std::map<std::string, Answer> answers;  // the rest answer `fallback`
  Answer fallback;
  // Daemon commands in the order they were issued, space-joined as commandsText renders them; a
  // probe absent here was never started.
  std::string commands;
  // Decoder word. As the cases trace, 1 is dx9 unusable, 2 dx11, 4 qsv and 8 cuvid. Example:
  // all_vendors_win10_mixed has dx11 with no result and qsv crashing, giving 2 | 4 = 6.
  int decoder;
  // Encoder word: 1 is qsv_enc unusable, 2 nv_enc and 4 amf_enc. Example: daemon_missing with
  // NVIDIA and Intel gives 1 | 2 = 3, and AMD's amf_enc not starting adds 4.
  int encoder;
  std::string probes;  // dx9_0 dx9_1 dx9 dx11_0 dx11_1 dx11 cuvid qsv nv_enc qsv_enc amf_enc
};

// The crash's exit code as the probes text shows it, a negative int once the unsigned value is
// cast.
const std::string kCrashText = std::to_string(static_cast<int>(0xC0000005u));

// Other tests pick entries by index: 4 gives words 8 and 2, 5 gives words 6 and 5. Reordering or
// inserting entries before them changes those tests.
std::vector<HwCase> hwCases() {
  using V = CardVendorType;
  return {
      {"amd_only_win10", {V::AMD}, kWin10, {}, kWorks, "dx9_0 dx9_1 dx11_0 dx11_1 amf_enc", 0, 0,
       "1 1 1 1 1 1 -1 -1 -1 -1 1"},
      {"amd_only_win10_amf_fails", {V::AMD}, kWin10, {{"amf_enc", kFails}}, kWorks,
       "dx9_0 dx9_1 dx11_0 dx11_1 amf_enc", 0, 4, "1 1 1 1 1 1 -1 -1 -1 -1 0"},
      // Before Windows 10 an absent vendor's decoder counts as unusable, though never probed.
      {"intel_only_win7", {V::Intel}, kWin7, {}, kWorks, "qsv qsv_enc", 8, 0, "-1 -1 0 -1 -1 0 -1 1 -1 1 -1"},
      {"nvidia_only_win81", {V::NVIDIA}, kWin81, {}, kWorks, "cuvid nv_enc", 4, 0, "-1 -1 0 -1 -1 0 1 -1 1 -1 -1"},
      {"nvidia_intel_win7_crash_and_hang", {V::NVIDIA, V::Intel}, kWin7, {{"cuvid", kCrash}, {"nv_enc", kTimedOut}},
       kWorks, "cuvid qsv nv_enc qsv_enc", 8, 2, "-1 -1 0 -1 -1 0 " + kCrashText + " 1 -1 1 -1"},
      {"all_vendors_win10_mixed",
       {V::Intel, V::NVIDIA, V::AMD},
       kWin10,
       {{"dx9_0", kFails},
        {"dx11_0", kNotStarted},
        {"dx11_1", kTimedOut},
        {"qsv", kCrash},
        {"amf_enc", kNotStarted},
        {"qsv_enc", {0, 2}}},
       kWorks,
       "dx9_0 dx9_1 dx11_0 dx11_1 cuvid qsv nv_enc amf_enc qsv_enc",
       2 | 4,
       4 | 1,
       "0 1 1 -1 -1 0 1 " + kCrashText + " 1 2 -1"},
      // Only exit code 1 means working: 0 and 2 both fail.
      {"basic_render_only_dxva_broken", {V::Unknown}, kWin10, {{"dx9_1", {0, 2}}}, kFails,
       "dx9_0 dx9_1 dx11_0 dx11_1", 1 | 2, 0, "0 2 0 0 0 0 -1 -1 -1 -1 -1"},
      {"daemon_missing", {V::NVIDIA, V::Intel}, kWin10, {}, kNotStarted,
       "dx9_0 dx9_1 dx11_0 dx11_1 cuvid qsv nv_enc qsv_enc", 15, 1 | 2, "-1 -1 0 -1 -1 0 -1 -1 -1 -1 -1"},
      {"daemon_hangs", {V::AMD}, kWin10, {}, kTimedOut, "dx9_0 dx9_1 dx11_0 dx11_1 amf_enc", 1 | 2, 4,
       "-1 -1 0 -1 -1 0 -1 -1 -1 -1 -1"},
      // 3 is no vendor: it must not read as NVIDIA and AMD together.
      {"vendor_value_outside_the_table", {static_cast<V>(3)}, kWin10, {}, kWorks, "dx9_0 dx9_1 dx11_0 dx11_1", 0, 0,
       "1 1 1 1 1 1 -1 -1 -1 -1 -1"},
      {"non_windows_version_report", {V::NVIDIA}, kLinux, {}, kWorks, "dx9_0 dx9_1 dx11_0 dx11_1 cuvid nv_enc", 0, 0,
       "1 1 1 1 1 1 1 -1 1 -1 -1"},
  };
}

// Appends one cardOf record per listed vendor, so a vendor outside the enum still yields a card.
// It also turns the revert switch off so that doCheck probes instead of restoring.
void setUp(FakeDetectorContext& context, const HwCase& c) {
  for (CardVendorType v : c.vendors) context.cards.cards.push_back(cardOf(v));
  context.os = c.os;
  context.defaultDaemonAnswer = c.fallback;
  context.daemonAnswers = c.answers;
  context.switches[DetectorContext::Switch::RevertLumoHwDetectResult] = false;
}

// A simulated check probes the same way and finds the same words, but leaves
// the engine's configuration and its backup alone.
TEST(LumoHwDetector, WordsFromTheProbesOfEachMachine) {
  // Both modes share every expectation except the configuration writes and the backup count.
  for (const bool simulate : {false, true}) {
    for (const HwCase& c : hwCases()) {
      SCOPED_TRACE(std::string(c.name) + (simulate ? ", simulated" : ""));
      FakeDetectorContext context;
      setUp(context, c);
      // The mode is given both to the constructor and to doCheck; the test keeps the two
      // consistent.
      LumoHwDetector detector(nullptr, nullptr, simulate ? DetectorBase::kModeSimulate : DetectorBase::kModeFull,
                              context);

      // The check returns 1 even when every probe fails, as in daemon_missing; the findings live
      // only in the two words.
      EXPECT_EQ(detector.doCheck(simulate), 1);
      EXPECT_EQ(commandsText(context), c.commands);
      EXPECT_EQ(detector.decoderFlags(), c.decoder);
      EXPECT_EQ(detector.encoderFlags(), c.encoder);
      // A full check writes the decoder word, then the encoder word, into the ini settings.
      // Example: all_vendors_win10_mixed writes skip_check_flag=6 and skip_check_encoder_flag=5.
      EXPECT_EQ(writesText(context), simulate ? std::string()
                                              : "lumosdk.ini/settings/skip_check_flag=" + std::to_string(c.decoder) +
                                                    " lumosdk.ini/settings/skip_check_encoder_flag=" +
                                                    std::to_string(c.encoder));
      // A full check takes exactly one backup before writing; a simulated one takes none.
      EXPECT_EQ(context.backups, simulate ? 0 : 1);
      EXPECT_EQ(context.reverts, 0);
      // The result JSON names the decoder word skip_check_decoder_flag, while the ini key and the
      // event use skip_check_flag.
      EXPECT_EQ(detector.resultJson(),
                json({{"skip_check_decoder_flag", c.decoder}, {"skip_check_encoder_flag", c.encoder}}));

      const auto events = context.eventsNamed("env_lumo_decode_encode_check_result");
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0]->params().at("mode"), "check");
      EXPECT_EQ(events[0]->params().at("skip_check_flag"), c.decoder);
      EXPECT_EQ(events[0]->params().at("skip_check_encoder_flag"), c.encoder);
      EXPECT_EQ(probesText(*events[0]), c.probes);
    }
  }
}

// The report carries driver fields for the first two cards only; a third card is dropped, and
// missing slots are reported as empty strings.
TEST(LumoHwDetector, ReportNamesTheFirstTwoCards) {
  const struct {
    const char* name;
    std::vector<GraphicsCardRecord> cards;
    std::string first, second;  // vendor:device name version date
  } cases[] = {
      {"three_cards",
       {cardOf(CardVendorType::Intel), cardOf(CardVendorType::NVIDIA), cardOf(CardVendorType::AMD)},
       "8086:4680 Intel(R) UHD Graphics 770 31.0.101.4255 2023/3/16",
       "10DE:2504 NVIDIA GeForce RTX 3060 31.0.15.3623 2023/6/8"},
      {"one_card", {cardOf(CardVendorType::AMD)}, "1002:73BF AMD Radeon RX 6800 31.0.21001.45002 2023/4/3", ": "},
      {"no_card", {}, ": ", ": "},
  };
  // Renders one card slot as vendor:device name, then version and date only when non-empty. An
  // empty slot therefore becomes ": ".
  auto driver = [](const EventTraceBaseTask& event, const std::string& n) {
    const auto& p = event.params();
    std::string text = p.at("driver_vendor_id_" + n).get<std::string>() + ":" +
                       p.at("driver_device_id_" + n).get<std::string>() + " " +
                       p.at("driver_name_" + n).get<std::string>();
    for (const char* field : {"driver_version_", "driver_date_"}) {
      const std::string value = p.at(field + n).get<std::string>();
      if (!value.empty()) text += " " + value;
    }
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The card fields must be the same whether the check probes or reverts.
    for (const bool revert : {false, true}) {
      FakeDetectorContext context;
      context.cards.cards = c.cards;
      context.switches[DetectorContext::Switch::RevertLumoHwDetectResult] = revert;
      LumoHwDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
      detector.doCheck(false);
      const auto events = context.eventsNamed("env_lumo_decode_encode_check_result");
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(driver(*events[0], "1"), c.first) << "revert " << revert;
      EXPECT_EQ(driver(*events[0], "2"), c.second) << "revert " << revert;
    }
  }
}

// With the revert switch on no daemon starts; the backup comes back in a real
// check only, and the words the detector holds stay those of its last check.
TEST(LumoHwDetector, RevertModeRestoresWithoutProbing) {
  for (const bool simulate : {false, true}) {
    SCOPED_TRACE(simulate ? "simulate" : "full");
    FakeDetectorContext context;
    // Entry 4 (NVIDIA and Intel on Windows 7) leaves the detector holding words 8 and 2 before the
    // revert.
    setUp(context, hwCases()[4]);  // words 8 and 2
    LumoHwDetector detector(nullptr, nullptr, simulate ? DetectorBase::kModeSimulate : DetectorBase::kModeFull,
                            context);
    ASSERT_EQ(detector.doCheck(simulate), 1);
    // Clears the first check's commands, writes and backup so the revert's own effects are counted
    // alone.
    resetRecords(context);
    context.switches[DetectorContext::Switch::RevertLumoHwDetectResult] = true;
    // The revert path reads these stored values back and reports them, so the event shows 5 and 3
    // rather than the held 8 and 2.
    context.intValues["lumosdk.ini/settings/skip_check_flag"] = 5;
    context.intValues["lumosdk.ini/settings/skip_check_encoder_flag"] = 3;

    EXPECT_EQ(detector.doCheck(simulate), 1);
    EXPECT_EQ(commandsText(context), "");
    // The backup is restored only in a real check; a simulated revert leaves the configuration
    // untouched.
    EXPECT_EQ(context.reverts, simulate ? 0 : 1);
    EXPECT_EQ(context.backups, 0);
    EXPECT_EQ(writesText(context), "");
    EXPECT_EQ(detector.decoderFlags(), 8);
    EXPECT_EQ(detector.encoderFlags(), 2);

    const auto events = context.eventsNamed("env_lumo_decode_encode_check_result");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->params().at("mode"), "revert");
    EXPECT_EQ(events[0]->params().at("skip_check_flag"), 5);
    EXPECT_EQ(events[0]->params().at("skip_check_encoder_flag"), 3);
    // A revert reports every probe field as 0, not the -1 used for probes without a result.
    EXPECT_EQ(probesText(*events[0]), "0 0 0 0 0 0 0 0 0 0 0");
  }
}

// --- the switched-off reset --------------------------------------------------------

TEST(HardwareDetectors, ResetWritesOnlyOutsideASimulatedCheck) {
  const struct {
    const char* name;
    bool simulate;
    std::string lumoHwWrites;
    std::string cbrWrites;
  } cases[] = {
      {"full", false, "lumosdk.ini/settings/skip_check_flag=0 lumosdk.ini/settings/skip_check_encoder_flag=0",
       "globalSetting//default_enable_cbr=0"},
      {"simulate", true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDetectorContext context;
    // Entry 5 leaves words 6 and 5, so the zeroing done by applyDefault is visible.
    setUp(context, hwCases()[5]);  // words 6 and 5
    const int mode = c.simulate ? DetectorBase::kModeSimulate : DetectorBase::kModeFull;

    LumoHwDetector hw(nullptr, nullptr, mode, context);
    hw.doCheck(c.simulate);
    resetRecords(context);
    // applyDefault returns 1, writes both words as 0 outside simulation, and zeroes the words the
    // detector holds in both modes.
    EXPECT_EQ(hw.applyDefault(c.simulate), 1);
    EXPECT_EQ(writesText(context), c.lumoHwWrites);
    EXPECT_EQ(hw.decoderFlags(), 0);
    EXPECT_EQ(hw.encoderFlags(), 0);

    resetRecords(context);
    CheckCbrEncodeDetector cbr(nullptr, nullptr, mode, context);
    EXPECT_EQ(cbr.applyDefault(c.simulate), 1);
    EXPECT_EQ(writesText(context), c.cbrWrites);

    resetRecords(context);
    GraphicsDriverDetector driver(nullptr, nullptr, mode, context);
    // A fresh GraphicsDriverDetector needs no reset, and its applyDefault writes, runs and reports
    // nothing.
    EXPECT_FALSE(driver.needReset());
    EXPECT_EQ(driver.applyDefault(c.simulate), 1);
    EXPECT_EQ(writesText(context), "");
    EXPECT_EQ(commandsText(context), "");
    EXPECT_TRUE(context.events.empty());
  }
}

// --- records of a full check, through the common procedure ----------------------------

TEST(HardwareDetectors, RecordsHoldSwitchesAndFindingsAsIntegers) {
  // The engine names the NVIDIA card as its render GPU; the context's render IDs below repeat it
  // in lower case.
  EngineMachine machine(withEngine({{"render_gpu", {{"name", "x"}, {"vendor_id", "10DE"}, {"device_id", "2504"}}}}));
  const struct {
    const char* name;
    DetectorContext::Switch which;
    bool on;
    json settings;
    json result;
    int success;
  } cases[] = {
      {"driver_on", DetectorContext::Switch::CheckLumoDevice, true, {{"checkLumoDectorSwitch", 1}},
       {{"checkLumoHwDevice", 0}}, 1},
      // Switched off and without reset: nothing runs, the initial 0 is reported.
      {"driver_off", DetectorContext::Switch::CheckLumoDevice, false, {{"checkLumoDectorSwitch", 0}},
       {{"checkLumoHwDevice", 0}}, 0},
      {"hw_on", DetectorContext::Switch::CheckLumoDeviceEx, true, {{"checkLumoHwDeviceEx", 1}},
       {{"skip_check_decoder_flag", 8}, {"skip_check_encoder_flag", 2}}, 1},
      {"hw_off", DetectorContext::Switch::CheckLumoDeviceEx, false, {{"checkLumoHwDeviceEx", 0}},
       {{"skip_check_decoder_flag", 0}, {"skip_check_encoder_flag", 0}}, 1},
      {"cbr_on", DetectorContext::Switch::CheckCbrEncode, true, {{"checkCbrEncodeSwitch", 1}}, {{"enable_cbr", 1}}, 1},
      {"cbr_off", DetectorContext::Switch::CheckCbrEncode, false, {{"checkCbrEncodeSwitch", 0}}, {{"enable_cbr", 0}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDetectorContext context;
    // The cards come in the order NVIDIA then Intel, so graphics_card[0] carries NVIDIA's driver
    // version 31.0.15.3623.
    setUp(context, hwCases()[4]);  // NVIDIA and Intel on Windows 7: words 8 and 2
    context.platformOverride = &machine.platform();
    context.renderVendorId = "10de";
    context.renderDeviceId = "2504";
    // Only the switch of the detector under test is set; the others keep whatever the context
    // holds by default.
    context.switches[c.which] = c.on;

    std::unique_ptr<DetectorBase> detector;
    if (c.which == DetectorContext::Switch::CheckLumoDevice)
      detector = std::make_unique<GraphicsDriverDetector>(nullptr, nullptr, DetectorBase::kModeFull, context);
    else if (c.which == DetectorContext::Switch::CheckLumoDeviceEx)
      detector = std::make_unique<LumoHwDetector>(nullptr, nullptr, DetectorBase::kModeFull, context);
    else
      detector = std::make_unique<CheckCbrEncodeDetector>(nullptr, nullptr, DetectorBase::kModeFull, context);

    // Only driver_off returns 0. The switched-off hw and cbr detectors still return 1 with their
    // zeroed results, and settings reports each switch as the integer 1 or 0.
    EXPECT_EQ(detector->checkInternal(), c.success);
    EXPECT_TRUE(detector->isFinished());
    const json info = detector->getInfoJson();
    EXPECT_EQ(info.at("settings"), c.settings);
    EXPECT_EQ(info.at("result"), c.result);
    ASSERT_EQ(info.at("sys_env").at("graphics_card").size(), 2u);
    EXPECT_EQ(info.at("sys_env").at("graphics_card")[0].at("driver_version"), "31.0.15.3623");
  }
  takeWarnings();
}

// --- GraphicsDriverDetector over the engine's answers ------------------------------------

TEST(GraphicsDriverDetector, EngineAnswersBecomeThePage) {
  const std::string kError = "An error occurred in environment testing.";
  const std::string kProblem = "Error";
  const std::string kHardware =
      "There is a problem with turning on the hardware acceleration on your computer. There may be problems such as "
      "lagging and blurry screen.";
  // check_hw_devices values 7 and 31 show that some failure bits still pass while 15 and more
  // fail. A positive lumosdk_init still passes, and a load, symbol or init failure wins over the
  // forced switch.
  const struct {
    const char* name;
    json sections;
    bool forced;
    int result;
    std::string title, desc;
  } cases[] = {
      {"healthy", json::object(), false, 1, "", ""},
      {"some_failure_bits", withEngine({{"check_hw_devices", 7}}), false, 1, "", ""},
      {"all_low_bits_and_more", withEngine({{"check_hw_devices", 31}}), false, 0, kProblem, kHardware},
      {"all_low_bits", withEngine({{"check_hw_devices", 15}}), false, 0, kProblem, kHardware},
      {"init_positive", withEngine({{"lumosdk_init", 2}}), false, 1, "", ""},
      {"forced_on_a_healthy_engine", json::object(), true, 0, kProblem, kHardware},
      {"library_missing", withLibrary("ravudurizedez.dll", {{"present", false}}), false, 0, kError,
       "Couldn't load ravudurizedez.dll"},
      // The test switch is read only once the engine answered.
      {"library_missing_and_forced", withLibrary("ravudurizedez.dll", {{"present", false}}), true, 0, kError,
       "Couldn't load ravudurizedez.dll"},
      {"no_lumosdkInit", withLibrary("ravudurizedez.dll", missing("lumosdkInit")), false, 0, kError,
       "ravudurizedez.dll symbol not found"},
      {"no_checkHWDevices", withLibrary("ravudurizedez.dll", missing("checkHWDevices")), false, 0, kError,
       "ravudurizedez.dll symbol not found"},
      {"init_fails", withEngine({{"lumosdk_init", -3}}), true, 0, kError, "Couldn't initialize ravudurizedez.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineMachine machine(c.sections);
    FakeDetectorContext context;
    context.platformOverride = &machine.platform();
    // Listing the detector in forcedFailures makes a healthy engine answer read as a
    // hardware-acceleration failure.
    if (c.forced) context.forcedFailures.insert("LumoDetector");
    GraphicsDriverDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
    // Discards warnings from earlier cases and from construction, so the loop below sees only this
    // check's.
    takeWarnings();

    EXPECT_EQ(detector.doCheck(false), c.result);
    EXPECT_EQ(detector.title().toStdString(), c.title);
    EXPECT_EQ(detector.desc().toStdString(), c.desc);
    // This detector only shapes the page: its value stays 0 and it writes and reports nothing.
    EXPECT_EQ(detector.value(), 0);
    EXPECT_EQ(writesText(context), "");
    EXPECT_TRUE(context.events.empty());

    bool loadWarning = false;
    for (const std::string& line : takeWarnings()) {
      // rfind at position 0 tests for a prefix; warnings not logged by GraphicsDriverDetector.cpp
      // are skipped.
      if (line.rfind("(GraphicsDriverDetector.cpp:", 0) != 0) continue;
      EXPECT_NE(line.find(") load ravudurizedez.dll fail with error msg: "), std::string::npos) << line;
      EXPECT_NE(line.find("The specified module could not be found."), std::string::npos) << line;
      loadWarning = true;
    }
    // The load warning appears exactly in the cases whose page reports that the library could not
    // be loaded.
    EXPECT_EQ(loadWarning, c.desc == "Couldn't load ravudurizedez.dll");
  }
}

// --- CheckCbrEncodeDetector over the engine's answers -----------------------------------

TEST(CheckCbrEncodeDetector, EngineAnswerBecomesTheFlag) {
  // Overall result 5, plus an entry for 10DE/2504 with result 0. The render IDs "10de"/"2504"
  // match that entry as hexadecimal numbers and get 0 (supported), while empty render IDs fall
  // back to 5 (unsupported).
  const json perAdapter = withEngine(
      {{"cbr", {{"result", 5}, {"adapters", {{{"vendor_id", "10DE"}, {"device_id", "2504"}, {"result", 0}}}}}}});
  const struct {
    const char* name;
    json sections;
    std::string vendor, device;  // the render adapter as the engine names it
    bool simulate;
    bool cbr;
    std::string writes;
    // Result 0 means supported and any other value means not. When the library, function or utils
    // object is missing, no event is sent at all.
    std::string event;  // result vendor device driver version date; empty: none
  } cases[] = {
      {"supported", json::object(), "10de", "2504", false, true, "globalSetting//default_enable_cbr=1",
       "0 10de 2504 NVIDIA GeForce RTX 3060 31.0.15.3623 2023/6/8"},
      {"unsupported", withEngine({{"cbr", {{"result", 1}}}}), "10de", "2504", false, false,
       "globalSetting//default_enable_cbr=0", "1 10de 2504 NVIDIA GeForce RTX 3060 31.0.15.3623 2023/6/8"},
      // The adapter's IDs reach the engine as hexadecimal numbers.
      {"ids_read_as_hexadecimal", perAdapter, "10de", "2504", false, true, "globalSetting//default_enable_cbr=1",
       "0 10de 2504 NVIDIA GeForce RTX 3060 31.0.15.3623 2023/6/8"},
      {"unknown_render_adapter", perAdapter, "", "", false, false, "globalSetting//default_enable_cbr=0", "5   "},
      {"adapter_not_in_the_card_list", json::object(), "1002", "73bf", false, true,
       "globalSetting//default_enable_cbr=1", "0 1002 73bf "},
      {"library_missing", withLibrary("ravudurizedez.dll", {{"present", false}}), "10de", "2504", false, false,
       "globalSetting//default_enable_cbr=0", ""},
      {"no_getLumoUtils", withLibrary("ravudurizedez.dll", missing("getLumoUtils")), "10de", "2504", false, false,
       "globalSetting//default_enable_cbr=0", ""},
      {"null_utils", withEngine({{"lumo_utils", false}}), "10de", "2504", false, false,
       "globalSetting//default_enable_cbr=0", ""},
      {"simulated_supported", json::object(), "10de", "2504", true, true, "",
       "0 10de 2504 NVIDIA GeForce RTX 3060 31.0.15.3623 2023/6/8"},
      {"simulated_library_missing", withLibrary("ravudurizedez.dll", {{"present", false}}), "10de", "2504", true,
       false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineMachine machine(c.sections);
    FakeDetectorContext context;
    context.platformOverride = &machine.platform();
    // The event's name, version and date come from the card matching the render IDs. AMD IDs match
    // neither card, so the name is empty and version and date are left out, giving "0 1002 73bf ".
    context.cards.cards = {cardOf(CardVendorType::Intel), cardOf(CardVendorType::NVIDIA)};
    context.renderVendorId = c.vendor;
    context.renderDeviceId = c.device;
    CheckCbrEncodeDetector detector(nullptr, nullptr,
                                    c.simulate ? DetectorBase::kModeSimulate : DetectorBase::kModeFull, context);

    // doCheck returns 1 in every case and never sets a title or description; the outcome is only
    // the flag and its write.
    EXPECT_EQ(detector.doCheck(c.simulate), 1);
    EXPECT_EQ(detector.cbrEnabled(), c.cbr);
    EXPECT_EQ(detector.resultJson(), json({{"enable_cbr", c.cbr ? 1 : 0}}));
    EXPECT_EQ(writesText(context), c.writes);
    EXPECT_TRUE(detector.title().isEmpty());
    EXPECT_TRUE(detector.desc().isEmpty());

    const auto events = context.eventsNamed("cbr_check_result");
    // A case with empty expected text must produce no event, and the loop then moves on without
    // reading parameters.
    ASSERT_EQ(events.size(), c.event.empty() ? 0u : 1u);
    if (events.empty()) continue;
    const auto& p = events[0]->params();
    std::string text = std::to_string(p.at("result").get<int>());
    // The three ID and name fields always appear, even when empty; version and date are appended
    // only when present.
    for (const char* field : {"driver_vendor_id", "driver_device_id", "driver_name"})
      text += " " + p.at(field).get<std::string>();
    for (const char* field : {"driver_version", "driver_date"})
      if (!p.at(field).get<std::string>().empty()) text += " " + p.at(field).get<std::string>();
    EXPECT_EQ(text, c.event);
  }
  takeWarnings();
}

// Once the engine said yes, a later failing answer in the same object's life does not take it back.
TEST(CheckCbrEncodeDetector, FlagStaysOnOnceSeen) {
  FakeDetectorContext context;
  context.renderVendorId = "10de";
  context.renderDeviceId = "2504";
  CheckCbrEncodeDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
  {
    // The default profile answers that CBR is supported, which sets the flag this test then tries
    // to take back.
    EngineMachine supported;
    context.platformOverride = &supported.platform();
    detector.doCheck(false);
  }
  // One answer is an outright "unsupported" and the other a missing library; neither clears the
  // flag.
  for (const json& sections : {withEngine({{"cbr", {{"result", 1}}}}),
                               withLibrary("ravudurizedez.dll", {{"present", false}})}) {
    EngineMachine machine(sections);
    context.platformOverride = &machine.platform();
    resetRecords(context);
    EXPECT_EQ(detector.doCheck(false), 1);
    EXPECT_TRUE(detector.cbrEnabled());
    // Each later check writes 1 again, not the failing answer.
    EXPECT_EQ(writesText(context), "globalSetting//default_enable_cbr=1");
  }
  // Detaches the context from the test's machines before the context goes out of scope.
  context.platformOverride = nullptr;
  // Drops the load warning raised by the missing-library run.
  takeWarnings();
}

}  // namespace
