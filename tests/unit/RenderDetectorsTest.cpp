/*
 * Drives Qt6RenderEnvDetector through a FakeDetectorContext whose scripted OS version and probe
 * exit codes decide which probes start and what the detector concludes. Each test then compares
 * the started probes, the flattened settings writes, resultJson, the single result event and the
 * title with what expectedFor derives from each ladder row. Every full-mode run is repeated in
 * simulate mode on a fresh context, to show the same finding with no writes. Further tests cover
 * the forced-failure switch, the outdated-driver limit, applyDefault, a switched-off check and a
 * simulated check against a stored record. The OpenglVersionDetector tests swap in an
 * EngineMachine platform through platformOverride and check the captured trace lines as well as
 * the written level.
 */
#include <gtest/gtest.h>

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "detectors/OpenglVersionDetector.h"
#include "detectors/Qt6RenderEnvDetector.h"
#include "platform/Platform.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "system_wrappers/TraceLog.h"
#include "tests/kit/TempHome.h"
#include "tests/kit/TraceCapture.h"
#include "tests/unit/EngineMachine.h"
#include "tests/unit/FakeDetectorContext.h"

// The render environment check (parent side) over scripted probe answers, and
// the OpenGL level check against the testbed's stand-in engine.

namespace {

using nlohmann::json;

// --- trace capture ----------------------------------------------------------

using TraceLine = lumo::testkit::CapturedLine;

// Tests call this once and discard the result just before the step they examine, so the next call
// returns only that step's lines; a last call at the end leaves nothing behind for the next test.
std::vector<TraceLine> takeLines() { return lumo::testkit::TraceCapture::take(); }

// The lines that contain `part`.
std::vector<TraceLine> linesWith(const std::vector<TraceLine>& lines, const std::string& part) {
  std::vector<TraceLine> found;
  // Plain substring match, so a part such as "duration:" matches wherever it occurs in a line.
  // Matches keep their captured order, and an empty part returns every line.
  for (const TraceLine& line : lines)
    if (line.text.find(part) != std::string::npos) found.push_back(line);
  return found;
}

// Built during static initialisation, so capture is in place before the first test of this binary
// runs; the pointer itself is never read.
[[maybe_unused]] testing::Environment* const g_traceEnvironment =
    lumo::testkit::captureTrace("RenderDetectorsTest");

// --- what a run left behind -----------------------------------------------------

std::vector<std::string> writesOf(FakeDetectorContext& context) {
  std::vector<std::string> texts;
  // Flattens each recorded write to file/group/key=value in write order. An empty group yields a
  // double slash, as in "globalSetting//qt6RenderEngine=d3d11", so the expected lists below also
  // check the order of writes.
  for (const auto& w : context.writes) texts.push_back(w.file + "/" + w.group + "/" + w.key + "=" + w.value);
  return texts;
}

// --- the render environment ladder ----------------------------------------------

const platform::OsVersion kWin10{true, 10, 0, 19045, "Windows 10.0.19045"};
// Windows 8.1 and 7 send the detector down the OpenGL-only ladder in the rows below, while kWin10
// sends it down the Direct3D-first ladder.
const platform::OsVersion kWin81{true, 6, 3, 9600, "Windows 6.3.9600"};
const platform::OsVersion kWin7{true, 6, 1, 7601, "Windows 6.1.7601"};
// Not a Windows report: counts as Windows 10 or later whatever its numbers say.
const platform::OsVersion kNotWindows{false, 6, 1, 0, "Linux 6.1.0"};

// Keys under which the fake context scripts each probe's exit code (probeCodes) and records which
// probes were started (probesRun). The OpenGL hardware key appears in a started list only on the
// Windows 8.1 and 7 rows.
constexpr char kDxHw[] = "-cmd_qt6render_dx_hw_support";
constexpr char kDxSw[] = "-cmd_qt6render_dx_sw_support";
constexpr char kGlHw[] = "-cmd_qt6render_gl_hw_support";
constexpr char kGlSw[] = "-cmd_qt6render_gl_sw_support";

// How a crashed and an aborted child arrive.
constexpr std::uint32_t kAccessViolation = 0xC0000005u;
// Rows feed both of these as exit codes that must count as no answer, so the detector goes on to
// the next probe.
constexpr std::uint32_t kAbort = 3;

// The write that a Direct3D hardware answer of 4 produces, whichever back-end is finally chosen;
// its group is empty, hence the two slashes.
constexpr char kAngleDx9[] = "lumosdk.ini//angle_device=dx9";

using Kind = Qt6RenderEnvDetector::RenderKind;

// One scripted machine. os and codes set up the fake context, probes is the exact list of started
// probes, and kind, noFlip and angleDx9 are turned into the full expectation by expectedFor.
struct LadderRow {
  const char* name;
  platform::OsVersion os;
  std::map<std::string, std::uint32_t> codes;  // missing: 0
  std::vector<std::string> probes;             // started, in order
  Kind kind;
  // True only where the chosen Direct3D probe answered 2, the legacy swap chain.
  bool noFlip = false;
  // True only where the Direct3D hardware probe answered 4; a 4 from any other probe leaves it
  // false.
  bool angleDx9 = false;
};

// Codes 1 and 2 are answers from the Direct3D probes (flip and legacy swap chain), and 1 is the
// only answer from the OpenGL probes. A 4 from the Direct3D hardware probe records the Direct3D 9
// preference and moves on, and any other code, including 0 for an unscripted probe, just moves on.
// Trace of dx_hw_shaders_fail_dx_sw_legacy: dx_hw gives 4, so angleDx9 is set; dx_sw then gives 2,
// so software Direct3D is chosen with noFlip, and the OpenGL software probe is never started.
std::vector<LadderRow> ladderRows() {
  return {
      // Windows 10: Direct3D hardware, then Direct3D software, then OpenGL software.
      {"dx_hw_flip", kWin10, {{kDxHw, 1}}, {kDxHw}, Kind::D3dHardware},
      {"dx_hw_legacy_swap_chain_only", kWin10, {{kDxHw, 2}}, {kDxHw}, Kind::D3dHardware, true},
      {"dx_hw_shaders_fail_dx_sw_flip", kWin10, {{kDxHw, 4}, {kDxSw, 1}}, {kDxHw, kDxSw}, Kind::D3dSoftware, false,
       true},
      {"dx_hw_shaders_fail_dx_sw_legacy", kWin10, {{kDxHw, 4}, {kDxSw, 2}}, {kDxHw, kDxSw}, Kind::D3dSoftware, true,
       true},
      {"dx_hw_shaders_fail_gl_sw", kWin10, {{kDxHw, 4}, {kDxSw, 4}, {kGlSw, 1}}, {kDxHw, kDxSw, kGlSw},
       Kind::GlSoftware, false, true},
      // The Direct3D 9 preference stands even when no back-end works.
      {"dx_hw_shaders_fail_nothing_else", kWin10, {{kDxHw, 4}}, {kDxHw, kDxSw, kGlSw}, Kind::None, false, true},
      {"no_dx_gl_sw", kWin10, {{kGlSw, 1}}, {kDxHw, kDxSw, kGlSw}, Kind::GlSoftware},
      // The OpenGL hardware probe is not tried here, whatever it would say.
      {"no_dx_gl_hw_not_tried", kWin10, {{kGlHw, 1}}, {kDxHw, kDxSw, kGlSw}, Kind::None},
      {"nothing_works", kWin10, {}, {kDxHw, kDxSw, kGlSw}, Kind::None},
      // A crash is no answer: 0xC0000005 has both bit 1 and bit 4 set.
      {"dx_hw_crashes", kWin10, {{kDxHw, kAccessViolation}, {kDxSw, 1}}, {kDxHw, kDxSw}, Kind::D3dSoftware},
      {"dx_hw_aborts", kWin10, {{kDxHw, kAbort}, {kGlSw, 1}}, {kDxHw, kDxSw, kGlSw}, Kind::GlSoftware},
      {"every_probe_crashes", kWin10, {{kDxHw, kAccessViolation}, {kDxSw, kAbort}, {kGlSw, kAccessViolation}},
       {kDxHw, kDxSw, kGlSw}, Kind::None},
      {"codes_no_probe_answers", kWin10, {{kDxHw, 5}, {kDxSw, 7}, {kGlSw, 0xFFFFFFFFu}}, {kDxHw, kDxSw, kGlSw},
       Kind::None},
      {"dx_sw_shader_failure_is_no_dx9", kWin10, {{kDxSw, 4}, {kGlSw, 1}}, {kDxHw, kDxSw, kGlSw}, Kind::GlSoftware},
      {"not_windows_counts_as_windows_10", kNotWindows, {{kDxHw, 1}, {kGlHw, 1}}, {kDxHw}, Kind::D3dHardware},

      // Windows 8.1 and 7: OpenGL hardware, then OpenGL software; no Direct3D probe.
      {"win81_gl_hw", kWin81, {{kDxHw, 1}, {kGlHw, 1}}, {kGlHw}, Kind::GlHardware},
      {"win81_gl_sw", kWin81, {{kDxHw, 1}, {kGlSw, 1}}, {kGlHw, kGlSw}, Kind::GlSoftware},
      {"win81_gl_hw_crashes", kWin81, {{kGlHw, kAccessViolation}, {kGlSw, 1}}, {kGlHw, kGlSw}, Kind::GlSoftware},
      {"win81_gl_both_abort", kWin81, {{kGlHw, kAbort}, {kGlSw, kAbort}}, {kGlHw, kGlSw}, Kind::None},
      // 2 is a Direct3D answer only.
      {"win81_gl_hw_answers_2", kWin81, {{kGlHw, 2}, {kGlSw, 1}}, {kGlHw, kGlSw}, Kind::GlSoftware},
      {"win81_gl_shader_code_is_no_dx9", kWin81, {{kGlHw, 4}}, {kGlHw, kGlSw}, Kind::None},
      {"win7_gl_hw", kWin7, {{kGlHw, 1}}, {kGlHw}, Kind::GlHardware},
      {"win7_nothing_works", kWin7, {{kDxHw, 1}, {kDxSw, 1}}, {kGlHw, kGlSw}, Kind::None},
  };
}

// What one ladder row must leave behind: doCheck's return, the detector's resultJson, the
// flattened writes in order, and the event fields as renderEvent returns them.
struct Expected {
  int result;
  json resultJson;
  std::vector<std::string> writes;
  json event;  // null: none
};

// Derives the expectation from the row's kind. For dx_hw_legacy_swap_chain_only (D3dHardware,
// noFlip) it gives result 1, hw_render 1, engine d3d11, qt6_render_d3d_noflip 1, final_hw_enable 1
// and angle auto. It also gives the four globalSetting writes enable=true, forbid=false,
// engine=d3d11 and no_flip=true, plus a matching event.
Expected expectedFor(const LadderRow& row) {
  Expected e;
  const std::string angle = row.angleDx9 ? "dx9" : "auto";
  // The angle write comes before the render settings, and it is expected even when no back-end is
  // found.
  if (row.angleDx9) e.writes.push_back(kAngleDx9);
  // With no back-end the result is 0, no render settings are written and no event is sent, while
  // resultJson keeps the defaults: hardware on, empty engine, noflip 1.
  if (row.kind == Kind::None) {
    // A new detector's members.
    e.result = 0;
    e.resultJson = {{"hw_render", 1}, {"qt6_render_engine", ""}, {"qt6_render_d3d_noflip", 1},
                    {"final_hw_enable", 1}, {"angle_device", angle}};
    return e;
  }
  e.result = 1;
  // Only the hardware kinds turn hardware rendering on; the forbid write below is always its
  // negation.
  const bool hw = row.kind == Kind::D3dHardware || row.kind == Kind::GlHardware;
  // Both Direct3D kinds report the engine as d3d11, and both OpenGL kinds report it as opengl.
  const std::string engine = row.kind == Kind::D3dHardware || row.kind == Kind::D3dSoftware ? "d3d11" : "opengl";
  e.resultJson = {{"hw_render", hw ? 1 : 0}, {"qt6_render_engine", engine}, {"qt6_render_d3d_noflip", row.noFlip ? 1 : 0},
                  {"final_hw_enable", hw ? 1 : 0}, {"angle_device", angle}};
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  e.writes.push_back("globalSetting//hardwareRenderEnable=" + flag(hw));
  e.writes.push_back("globalSetting//hardwareRenderForbid=" + flag(!hw));
  e.writes.push_back("globalSetting//qt6RenderEngine=" + engine);
  e.writes.push_back("globalSetting//qt6Render_d3d_no_flip=" + flag(row.noFlip));
  // The event mirrors resultJson under its own key names; for a failed check the event stays null,
  // which matches renderEvent's null return.
  e.event = {{"RenderDetect_hardware_Enable", hw ? 1 : 0}, {"RenderDetect_qt_render_engine", engine},
             {"RenderDetect_qt_d3d_no_flip", row.noFlip ? 1 : 0}, {"Final_hardware_Enable", hw ? 1 : 0}};
  return e;
}

// The event's own fields, without the launch source and staging flag every event carries.
json renderEvent(FakeDetectorContext& context) {
  // Returns null when no such event was sent, which compares equal to an Expected with no event;
  // more than one such event fails the test.
  const auto events = context.eventsNamed("qt6_render_check_result");
  if (events.empty()) return nullptr;
  EXPECT_EQ(events.size(), 1u);
  // Round-tripping through dump and parse gives an independent json value, so erasing the two
  // common fields leaves the recorded event untouched.
  json fields = json::parse(events.front()->params().dump());
  EXPECT_TRUE(fields.contains("launch_source"));
  fields.erase("launch_source");
  // Erasing an absent key from a JSON object does nothing, so this holds whether or not the
  // staging flag was set.
  fields.erase("_staging_flag");
  return fields;
}

void answer(FakeDetectorContext& context, const LadderRow& row) {
  // Only the OS and the scripted codes vary per row; every other fake-context field, such as the
  // switches and the driver state, keeps its default.
  context.os = row.os;
  context.probeCodes = row.codes;
}

TEST(Qt6RenderEnvDetector, LadderOfProbes) {
  for (const LadderRow& row : ladderRows()) {
    SCOPED_TRACE(row.name);
    const Expected expected = expectedFor(row);

    FakeDetectorContext context;
    answer(context, row);
    // Full mode with doCheck(false) runs the probes and writes the settings.
    Qt6RenderEnvDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
    EXPECT_EQ(detector.doCheck(false), expected.result);
    EXPECT_EQ(context.probesRun, row.probes);
    EXPECT_EQ(writesOf(context), expected.writes);
    EXPECT_EQ(detector.resultJson(), expected.resultJson);
    EXPECT_EQ(renderEvent(context), expected.event);
    // Only a failed check sets a title and description; a passing one leaves the title empty.
    if (expected.result == 0) {
      EXPECT_EQ(detector.title(), "Render environment error");
      EXPECT_EQ(detector.desc(), "Couldn't run Zendra. Update graphics card driver or try with another computer.");
    } else {
      EXPECT_TRUE(detector.title().isEmpty());
    }

    // The simulated run reaches the same finding and writes nothing.
    FakeDetectorContext simulated;
    // A fresh context with the same answers, so the probes and any event of the simulated run are
    // counted apart from the full run's.
    answer(simulated, row);
    Qt6RenderEnvDetector twin(nullptr, nullptr, DetectorBase::kModeSimulate, simulated);
    EXPECT_EQ(twin.doCheck(true), expected.result);
    EXPECT_EQ(simulated.probesRun, row.probes);
    // The streamed front() is evaluated only when the expectation fails, which means writes is
    // non-empty; it then names the first unexpected write.
    EXPECT_TRUE(simulated.writes.empty()) << writesOf(simulated).front();
    // Every member exposed by an accessor must match the full run, not just the JSON summary.
    EXPECT_EQ(twin.resultJson(), detector.resultJson());
    EXPECT_EQ(twin.hwRender(), detector.hwRender());
    EXPECT_EQ(twin.renderEngine(), detector.renderEngine());
    EXPECT_EQ(twin.d3dNoFlip(), detector.d3dNoFlip());
    EXPECT_EQ(twin.finalHwEnable(), detector.finalHwEnable());
    EXPECT_EQ(twin.angleDevice(), detector.angleDevice());
    EXPECT_EQ(renderEvent(simulated), expected.event);
  }
}

// Qt6Detect in forcedFailures makes doCheck return 0 after the probes, with no event and no render
// settings, while the members keep their default values.
TEST(Qt6RenderEnvDetector, ForcedFailureWritesNoRenderSettings) {
  const struct {
    const char* name;
    std::map<std::string, std::uint32_t> codes;
    std::vector<std::string> writes;
  } cases[] = {
      {"working_adapter", {{kDxHw, 1}}, {}},
      // The Direct3D 9 preference is a finding about the device, kept even so.
      {"shader_failure", {{kDxHw, 4}, {kDxSw, 1}}, {kAngleDx9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDetectorContext context;
    context.probeCodes = c.codes;
    // In the shader_failure case the dx9 write still appears, which shows the probes ran before
    // the forced failure.
    context.forcedFailures.insert("Qt6Detect");
    Qt6RenderEnvDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
    EXPECT_EQ(detector.doCheck(false), 0);
    EXPECT_EQ(writesOf(context), c.writes);
    EXPECT_TRUE(context.events.empty());
    EXPECT_EQ(detector.title(), "Render environment error");
    // The hardware flag keeps its default true and the engine stays empty, as on a fresh detector.
    EXPECT_TRUE(detector.hwRender());
    EXPECT_TRUE(detector.renderEngine().isEmpty());
  }
  // Another check's switch forces nothing here.
  FakeDetectorContext context;
  context.probeCodes = {{kDxHw, 1}};
  // Names of other checks in the set must leave this check to pass normally.
  context.forcedFailures = {"LumoDetector", "UpdateDriver"};
  Qt6RenderEnvDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
  EXPECT_EQ(detector.doCheck(false), 1);
}

// With the switch on, an outdated main driver turns hardware rendering off
// after the probes' choice; the forbid flag keeps the probes' answer.
TEST(Qt6RenderEnvDetector, OutdatedMainDriverLimit) {
  // The four writes that a Direct3D hardware choice with a flip swap chain produces, in order.
  const std::vector<std::string> hardwareWrites = {
      "globalSetting//hardwareRenderEnable=true", "globalSetting//hardwareRenderForbid=false",
      "globalSetting//qt6RenderEngine=d3d11", "globalSetting//qt6Render_d3d_no_flip=false"};
  // The four writes that an OpenGL software choice produces, with hardware off and forbidden.
  const std::vector<std::string> softwareWrites = {
      "globalSetting//hardwareRenderEnable=false", "globalSetting//hardwareRenderForbid=true",
      "globalSetting//qt6RenderEngine=opengl", "globalSetting//qt6Render_d3d_no_flip=false"};
  // Takes the list by value, so each case gets its own copy with one more write appended at the
  // end.
  const auto plus = [](std::vector<std::string> writes, const char* more) {
    writes.emplace_back(more);
    return writes;
  };
  // hwRender is the probes' finding and finalEnable is what remains after the driver limit; they
  // differ only when the switch is on and the driver is outdated. For example, on_outdated gives
  // hw_render 1 and final_hw_enable 0, plus a fifth write turning hardwareRenderEnable back to
  // false while hardwareRenderForbid stays false.
  const struct {
    const char* name;
    bool switchOn;
    bool outdated;
    std::map<std::string, std::uint32_t> codes;
    std::vector<std::string> writes;
    int hwRender;
    int finalEnable;
  } cases[] = {
      {"on_outdated", true, true, {{kDxHw, 1}}, plus(hardwareWrites, "globalSetting//hardwareRenderEnable=false"), 1,
       0},
      {"on_current", true, false, {{kDxHw, 1}}, hardwareWrites, 1, 1},
      {"off_outdated", false, true, {{kDxHw, 1}}, hardwareWrites, 1, 1},
      {"on_outdated_software", true, true, {{kGlSw, 1}}, plus(softwareWrites, "globalSetting//hardwareRenderEnable=false"),
       0, 0},
  };
  // Each case runs in both modes. The simulated run writes nothing but must give the same result
  // fields and event. on_outdated_software shows that the limit repeats the enable=false write
  // even when software was already chosen.
  for (const auto& c : cases) {
    for (const bool simulate : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (simulate ? " simulated" : ""));
      FakeDetectorContext context;
      // The outdated flag alone changes nothing unless this switch is on, as off_outdated shows.
      context.switches[DetectorContext::Switch::DisableQtHwOnDriverFail] = c.switchOn;
      context.mainDriverOutdated = c.outdated;
      context.probeCodes = c.codes;
      Qt6RenderEnvDetector detector(nullptr, nullptr, simulate ? DetectorBase::kModeSimulate : DetectorBase::kModeFull,
                                    context);
      EXPECT_EQ(detector.doCheck(simulate), 1);
      EXPECT_EQ(writesOf(context), simulate ? std::vector<std::string>{} : c.writes);
      EXPECT_EQ(detector.resultJson()["hw_render"], c.hwRender);
      EXPECT_EQ(detector.resultJson()["final_hw_enable"], c.finalEnable);
      json event = renderEvent(context);
      EXPECT_EQ(event["RenderDetect_hardware_Enable"], c.hwRender);
      EXPECT_EQ(event["Final_hardware_Enable"], c.finalEnable);
    }
  }
}

// The detector is built in full mode both times; only the simulate argument to doCheck and
// applyDefault decides whether settings are written.
TEST(Qt6RenderEnvDetector, ApplyDefaultResetsMembersAndWritesOnlyForReal) {
  for (const bool simulate : {false, true}) {
    SCOPED_TRACE(simulate ? "simulated" : "full");
    FakeDetectorContext context;
    // Direct3D hardware answers 4 and the unscripted Direct3D software probe returns 0, so the
    // OpenGL software probe wins with the dx9 preference set, which gives applyDefault non-default
    // members to reset.
    context.probeCodes = {{kDxHw, 4}, {kGlSw, 1}};
    Qt6RenderEnvDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
    ASSERT_EQ(detector.doCheck(simulate), 1);
    ASSERT_EQ(detector.angleDevice(), "dx9");
    // Discards the check's own writes, so only applyDefault's writes are compared.
    context.writes.clear();

    EXPECT_EQ(detector.applyDefault(simulate), 1);
    // The reset values equal a fresh detector's, and the angle device goes back to auto rather
    // than keeping dx9.
    const json reset = {{"hw_render", 1}, {"qt6_render_engine", ""}, {"qt6_render_d3d_noflip", 1},
                        {"final_hw_enable", 1}, {"angle_device", "auto"}};
    EXPECT_EQ(detector.resultJson(), reset);
    // applyDefault writes all five settings in this order, including an empty engine and
    // no_flip=true.
    const std::vector<std::string> writes = {
        "globalSetting//hardwareRenderEnable=true", "globalSetting//hardwareRenderForbid=false",
        "globalSetting//qt6RenderEngine=", "globalSetting//qt6Render_d3d_no_flip=true",
        "lumosdk.ini//angle_device=auto"};
    EXPECT_EQ(writesOf(context), simulate ? std::vector<std::string>{} : writes);
  }
}

// With the check switched off, checkInternal starts no probe and still returns 1, making five
// writes. The info JSON records the off switch, the reset result, and the text of the fake
// context's default OS.
TEST(Qt6RenderEnvDetector, SwitchedOffFullCheckRecordsTheReset) {
  FakeDetectorContext context;
  context.switches[DetectorContext::Switch::CheckQt6RenderEnv] = false;
  Qt6RenderEnvDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
  EXPECT_EQ(detector.checkInternal(), 1);
  EXPECT_TRUE(context.probesRun.empty());
  EXPECT_EQ(writesOf(context).size(), 5u);
  const json info = detector.getInfoJson();
  EXPECT_EQ(info["settings"], json({{"checkQt6RenderEnvSwitch", 0}}));
  EXPECT_EQ(info["result"]["qt6_render_engine"], "");
  EXPECT_EQ(info["sys_env"]["os_version"], "Windows 10.0.19045");
  EXPECT_EQ(detector.name(), "Qt6RenderEnvironment");
  EXPECT_FALSE(detector.runInline());
}

// A simulated check on an unchanged machine matches the record of the full
// check, also where the full check chose Direct3D 9 or applied the driver limit.
TEST(Qt6RenderEnvDetector, SimulatedCheckMatchesTheFullChecksRecord) {
  // Each case leaves a non-default member after the full check: dx9 after a shader failure,
  // final_hw_enable 0 after the driver limit, and noflip after a legacy swap chain.
  const struct {
    const char* name;
    std::map<std::string, std::uint32_t> codes;
    bool outdated;
  } cases[] = {
      {"shader_failure", {{kDxHw, 4}, {kDxSw, 2}}, false},
      {"outdated_driver", {{kDxHw, 1}}, true},
      {"legacy_swap_chain", {{kDxHw, 2}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A temporary home per case, so each case's record file starts absent, and both contexts point
    // at the same path.
    lumo::testkit::TempHome home;
    const auto prepare = [&](FakeDetectorContext& context) {
      context.probeCodes = c.codes;
      context.mainDriverOutdated = c.outdated;
      context.switches[DetectorContext::Switch::DisableQtHwOnDriverFail] = true;
      context.recordPath = home.folder("EnvDetect.json");
    };
    FakeDetectorContext full;
    prepare(full);
    Qt6RenderEnvDetector first(nullptr, nullptr, DetectorBase::kModeFull, full);
    ASSERT_EQ(first.checkInternal(), 1);
    // The record is keyed by the detector's name and holds the full check's getInfoJson.
    const json record = {{"Qt6RenderEnvironment", first.getInfoJson()}};
    lumo::testkit::writeFile(full.recordPath, QByteArray::fromStdString(record.dump(2)));

    FakeDetectorContext background;
    prepare(background);
    // The simulated detector runs the same probes on the same scripted machine, and needRecheck
    // must report no difference from the stored record.
    Qt6RenderEnvDetector second(nullptr, nullptr, DetectorBase::kModeSimulate, background);
    EXPECT_EQ(second.checkInternal(), 1);
    EXPECT_FALSE(second.needRecheck());
    EXPECT_TRUE(background.writes.empty());
  }
}

// --- the OpenGL level ------------------------------------------------------------------

json withEngineLibrary(json entry) { return withLibrary("ravudurizedez.dll", std::move(entry)); }

// Prefix of the single write of the OpenGL level; the value part is the level, or nothing when the
// check is switched off.
constexpr char kOpenglVersionKey[] = "commonSetting.ini//opengl_version=";

// Every engine failure still makes doCheck return 1, with an empty level, no write, one
// error-level trace line and no opengl_version line. A working engine reports 3.3, or 2.0 when its
// opengl33 answer is false.
TEST(OpenglVersionDetector, EngineAnswers) {
  const struct {
    const char* name;
    json sections;
    std::string version;  // "" when the engine gave no level
    const char* errorLine;
  } cases[] = {
      {"engine_missing", withEngineLibrary({{"present", false}}), "", "load dll fail err:126"},
      {"engine_bad_image", withEngineLibrary({{"present", false}, {"error_code", 193}}), "", "load dll fail err:193"},
      {"no_helper_entry", withEngineLibrary({{"functions", {{"getLumoCreateHelper", false}}}}), "",
       "get func fail err:127"},
      {"null_helper", withEngine({{"create_helper", false}}), "", "create lumo_helper error"},
      {"no_editor", withEngine({{"editor", false}}), "", "create lumo editor error"},
      {"opengl33", json::object(), "3.3", nullptr},
      {"below_opengl33", withEngine({{"opengl33", false}}), "2.0", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The detector reaches this machine only through platformOverride, so the machine must outlive
    // the check.
    EngineMachine machine(c.sections);
    FakeDetectorContext context;
    context.platformOverride = &machine.platform();
    OpenglVersionDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
    // Drops lines written before the check, such as during construction, so the counts below cover
    // doCheck alone.
    takeLines();
    EXPECT_EQ(detector.doCheck(false), 1);
    EXPECT_EQ(detector.openglVersion().toStdString(), c.version);
    EXPECT_EQ(detector.resultJson(), json({{"opengl_version", c.version}}));
    EXPECT_EQ(writesOf(context),
              c.version.empty() ? std::vector<std::string>{} : std::vector<std::string>{kOpenglVersionKey + c.version});

    const std::vector<TraceLine> lines = takeLines();
    const auto paths = linesWith(lines, "dll path:");
    ASSERT_EQ(paths.size(), 1u);
    // The library path is logged exactly once in every case, including when loading fails.
    EXPECT_NE(paths.front().text.find("/ravudurizedez.dll"), std::string::npos) << paths.front().text;
    EXPECT_EQ(linesWith(lines, "duration:").size(), 1u);
    if (c.errorLine) {
      const auto errors = linesWith(lines, c.errorLine);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors.front().level, kTraceError);
      // rfind with position 0 is a prefix test: the error line must begin with the source-location
      // tag of the detector's file.
      EXPECT_EQ(errors.front().text.rfind("(OpenglVersionDetector.cpp:", 0), 0u) << errors.front().text;
      // A failed engine call must not log a level at all.
      EXPECT_TRUE(linesWith(lines, "opengl_version:").empty());
    } else {
      EXPECT_EQ(linesWith(lines, "opengl_version:" + c.version).size(), 1u);
    }
  }
}

// One detector is checked against two machines in turn. The first sets level 2.0; the second fails
// at the editor step and must leave both the member and the written settings as they were.
TEST(OpenglVersionDetector, AFailingEngineKeepsTheLastLevel) {
  FakeDetectorContext context;
  OpenglVersionDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
  {
    EngineMachine working(withEngine({{"opengl33", false}}));
    context.platformOverride = &working.platform();
    ASSERT_EQ(detector.doCheck(false), 1);
  }
  {
    EngineMachine broken(withEngine({{"editor", false}}));
    context.platformOverride = &broken.platform();
    EXPECT_EQ(detector.doCheck(false), 1);
    // Cleared inside the block, before broken is destroyed, so the context never refers to a
    // machine that no longer exists.
    context.platformOverride = nullptr;
  }
  EXPECT_EQ(detector.openglVersion(), "2.0");
  // Only the first run's write is present, because the failing run wrote nothing.
  EXPECT_EQ(writesOf(context), std::vector<std::string>{std::string(kOpenglVersionKey) + "2.0"});
  takeLines();
}

// A simulated check sets the level from the engine without writing, and applyDefault(true) empties
// it, also without writing.
TEST(OpenglVersionDetector, SimulatedCheckUpdatesTheMemberOnly) {
  EngineMachine machine(json::object());
  FakeDetectorContext context;
  context.platformOverride = &machine.platform();
  OpenglVersionDetector detector(nullptr, nullptr, DetectorBase::kModeSimulate, context);
  EXPECT_EQ(detector.doCheck(true), 1);
  EXPECT_EQ(detector.openglVersion(), "3.3");
  EXPECT_TRUE(context.writes.empty());

  EXPECT_EQ(detector.applyDefault(true), 1);
  EXPECT_EQ(detector.openglVersion(), "");
  EXPECT_TRUE(context.writes.empty());
  // Clears what the check logged.
  takeLines();
}

// With the check switched off, checkInternal writes the key with an empty value and never loads
// the engine, so no dll path line appears.
TEST(OpenglVersionDetector, SwitchedOffFullCheckEmptiesTheLevel) {
  FakeDetectorContext context;
  context.switches[DetectorContext::Switch::OpenglVersionCheck] = false;
  OpenglVersionDetector detector(nullptr, nullptr, DetectorBase::kModeFull, context);
  takeLines();
  EXPECT_EQ(detector.checkInternal(), 1);
  EXPECT_EQ(writesOf(context), std::vector<std::string>{kOpenglVersionKey});
  EXPECT_TRUE(linesWith(takeLines(), "dll path:").empty()) << "the engine is not asked";
  const json info = detector.getInfoJson();
  EXPECT_EQ(info["settings"], json({{"checkOpenglVersionSwitch", 0}}));
  EXPECT_EQ(info["result"], json({{"opengl_version", ""}}));
  EXPECT_EQ(detector.name(), "OpenglVersionCheck");
}

}  // namespace
