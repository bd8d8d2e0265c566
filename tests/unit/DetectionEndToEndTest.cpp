/*
 * Drives the detector program through DetectionRun's Machine, startWindow and startSimulation on
 * profiles of simulated machines, then checks the trace, the daemon commands, the configuration
 * keys and the JSON records left in the machine's configuration folder. healthyRecord builds the
 * expected EnvDetect.json of the healthy desktop; every other full-check outcome is that record
 * with a merge patch, compared after expectBugListWithdrawn has checked and removed the bug list's
 * per-card result. expectResultFileLayout checks the exact text layout of each record file.
 * Table-driven tests create every machine and start every program first, then wait for and check
 * each one in turn. Simulated checks are held against a full check's record, with checksums of the
 * configuration folder showing they write nothing else.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>
#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/kit/LoopbackHttpServer.h"
#include "tests/unit/DetectionRun.h"

// The detection chain through the real program on simulated machines: what it
// runs, in which order, what it writes, and what a simulated check concludes
// from it. Runs on a private X display (tests/kit/with-xvfb.sh). Independent
// machines run side by side: most of a chain's time is its one-second pacing.

using json = nlohmann::json;
using lumo::testkit::RunningProgram;
using namespace detection_run;

namespace {

class DetectionEndToEndTest : public DetectionRunTest {};

// The detector still runs, every check of it is switched off.
constexpr char kChecksSwitchedOff[] = R"({"feature_gray_config": {"checkVideoDriverSwitch265": 1}})";

// The check types in the order runOrder must report them for every full or simulated check in this
// suite; a render check alone ("-detect_qt_render") must run type 4 only.
const std::vector<int> kFullChain = {10, 11, 1, 0, 2, 3, 5, 4, 6, 8, 9, 12};
// The daemon commands expected, in order, for the healthy desktop's one NVIDIA card; the hybrid
// notebook's row adds qsv and qsv_enc to these.
const QStringList kNvidiaDaemonCommands = {"dx9_0", "dx9_1", "dx11_0", "dx11_1", "cuvid", "nv_enc"};

// Probe switches, as probesRun reports them. The ladder stops at the first probe that works: the
// healthy desktop runs only the Direct3D hardware probe, while the rows of
// TheRenderLadderWritesTheBackEndThatWorks show the fallbacks to the software and OpenGL probes.
constexpr char kDxHw[] = "-cmd_qt6render_dx_hw_support";
constexpr char kDxSw[] = "-cmd_qt6render_dx_sw_support";
constexpr char kGlHw[] = "-cmd_qt6render_gl_hw_support";
constexpr char kGlSw[] = "-cmd_qt6render_gl_sw_support";

// A healthy desktop with every switch on.
const ConfigKeys kHealthyKeys = {
    {"commonSetting.ini:opengl_version", "3.3"},
    // Copied from the remote settings, where it is not set.
    {"globalSetting:check_qmlc_gray_on", "0"},
    {"globalSetting:default_enable_cbr", "1"},
    {"globalSetting:hardwareRenderEnable", "true"},
    {"globalSetting:hardwareRenderForbid", "false"},
    {"globalSetting:qt6RenderEngine", "d3d11"},
    {"globalSetting:qt6Render_d3d_no_flip", "false"},
    {"lumosdk.ini:settings/skip_check_encoder_flag", "0"},
    {"lumosdk.ini:settings/skip_check_flag", "0"},
    // The bug list's remedy withdrawn: its feature switches are all off here.
    {"lumosdk.ini:settings/angle_device", "auto"},
};

// The bug list's result: with no feature switched on every feature of the
// bundled list is withdrawn on every card. Checked, then taken out of the
// record, since which cards and features it names is the list's business.
void expectBugListWithdrawn(json& record, std::vector<std::string> cardKeys) {
  // result.items() walks the object in sorted key order, since nlohmann::json keeps objects in a
  // std::map; sorting the expected keys lets the two lists be compared directly.
  std::sort(cardKeys.begin(), cardKeys.end());
  // A reference, so the erase below changes the caller's record.
  json& result = record["GpuBugListCheck"]["result"];
  ASSERT_TRUE(result.is_object()) << record.dump(2);
  std::vector<std::string> keys;
  for (const auto& [card, features] : result.items()) {
    keys.push_back(card);
    // Each card named must list at least one feature.
    EXPECT_FALSE(features.empty()) << card;
    // A value of 0 marks the feature as withdrawn on that card.
    for (const auto& [feature, value] : features.items()) EXPECT_EQ(value, 0) << card << " " << feature;
  }
  // The bug list must name exactly the given cards, no more and no fewer.
  EXPECT_EQ(keys, cardKeys);
  // Only "result" goes; the switch, environment and need flags stay to be compared with
  // healthyRecord, whose bug-list entry has no result member.
  record["GpuBugListCheck"].erase("result");
}

// EnvDetect.json of the healthy desktop; `switches` is what each check's switch said.
json healthyRecord(bool switches = true) {
  // The environment the healthy desktop's profile reports; rows for other machines drop every
  // sys_env before comparing.
  const json environment = {
      {"graphics_card",
       {{{"device_id", "2504"}, {"driver_version", "31.0.15.5123"}, {"enable", true}, {"vendor_id", "10DE"}}}},
      {"os_version", "Windows 10.0.19045 Pro"}};
  // UnknownCard and UseDescreteGraphicsCard record the card without its driver version.
  json withoutVersions = environment;
  withoutVersions["graphics_card"][0].erase("driver_version");
  // Written into each switched check's settings, so a record made with every check switched off
  // holds 0 there.
  const int on = switches ? 1 : 0;
  // need_check follows the switches, and sys_env is always the full environment.
  const auto record = [&](bool needReset, json settings, json result) {
    return json{{"need_check", switches}, {"need_reset", needReset}, {"result", std::move(result)},
                {"settings", std::move(settings)}, {"sys_env", environment}};
  };
  // The vendor and card checks, switched off here.
  const auto offRecord = [&](bool needReset, json settings, json result, json env) {
    // These checks always record need_check false, whatever the switches say.
    json record{{"need_check", false}, {"need_reset", needReset}, {"settings", std::move(settings)},
                {"sys_env", std::move(env)}};
    // Passing a null result leaves the member out; only the bug-list entry does this, since its
    // result is checked on its own.
    if (!result.is_null()) record["result"] = std::move(result);
    return record;
  };
  // Twelve entries, one per check, keyed by the names the program writes.
  return {
      {"CheckGraphcisDriverUpdate",
       offRecord(false, {{"checkUpdateDriver", 0}}, {{"needUpdateDriver", false}}, environment)},
      // Its result is checked by expectBugListWithdrawn.
      {"GpuBugListCheck", offRecord(true, {{"gpu_driver_bug_list_switch", 0}, {"feature_switch", json::object()}},
                                    json(), environment)},
      {"IntelDiscreteCardCheck",
       offRecord(true, {{"checkIntelDiscreteCardSwitch", 0}}, json::object(),
                 {{"graphics_card", json::array()}, {"os_version", environment["os_version"]}})},
      {"NvSettingsCheck", offRecord(false, {{"checkNvSettingSwitch", 0}}, json::object(), environment)},
      {"NvidiaGSyncCheck", offRecord(false, {{"checkNvidiaGSyncSwitch", 0}}, {{"gsync_switch", 0}}, environment)},
      {"UnknownCard", offRecord(false, {{"checkUnknowDeviceSwitch", 0}}, {{"useUnknownCard", 0}}, withoutVersions)},
      {"UseDescreteGraphicsCard", offRecord(false, {{"is_noteBook", 0}, {"checkLinkCableSwitch", 0}},
                                            {{"useDiscreteCard", 0}}, withoutVersions)},
      {"Check11GenIntelDescreate", record(true, {{"checkCbrEncodeSwitch", on}}, {{"enable_cbr", 1}})},
      {"LumoCheckOpenHWDecode", record(false, {{"checkLumoDectorSwitch", on}}, {{"checkLumoHwDevice", 0}})},
      {"LumoHwCheck", record(true, {{"checkLumoHwDeviceEx", on}},
                             {{"skip_check_decoder_flag", 0}, {"skip_check_encoder_flag", 0}})},
      {"OpenglVersionCheck", record(true, {{"checkOpenglVersionSwitch", on}}, {{"opengl_version", "3.3"}})},
      {"Qt6RenderEnvironment",
       record(true, {{"checkQt6RenderEnvSwitch", on}},
              {{"angle_device", "auto"}, {"final_hw_enable", 1}, {"hw_render", 1}, {"qt6_render_d3d_noflip", 0},
               {"qt6_render_engine", "d3d11"}})},
  };
}

// The host reads the result files: members by name, five members each, two-space indentation.
void expectResultFileLayout(const QByteArray& text) {
  // ordered_json keeps members in file order; plain json would sort them and hide a wrong order.
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
  ASSERT_TRUE(document.is_object()) << text.toStdString();
  std::vector<std::string> names;
  for (const auto& [name, record] : document.items()) {
    names.push_back(name);
    std::vector<std::string> members;
    for (const auto& member : record.items()) members.push_back(member.key());
    // Each record must hold these five members, in this order.
    EXPECT_EQ(members, (std::vector<std::string>{"need_check", "need_reset", "result", "settings", "sys_env"})) << name;
  }
  // The twelve checks must appear in this order, which is alphabetical.
  EXPECT_EQ(names, (std::vector<std::string>{"Check11GenIntelDescreate", "CheckGraphcisDriverUpdate",
                                             "GpuBugListCheck", "IntelDiscreteCardCheck",
                                             "LumoCheckOpenHWDecode", "LumoHwCheck", "NvSettingsCheck",
                                             "NvidiaGSyncCheck", "OpenglVersionCheck", "Qt6RenderEnvironment",
                                             "UnknownCard", "UseDescreteGraphicsCard"}));
  // Re-serialising the parsed document with two-space indentation must give the file's text
  // exactly, apart from whitespace at either end, so the program's indentation and spacing are
  // checked byte for byte.
  EXPECT_EQ(text.trimmed().toStdString(), document.dump(2));
}

json readJson(const QString& path) {
  // A missing or malformed file gives a discarded value instead of throwing.
  return json::parse(lumo::testkit::readFile(path).toStdString(), nullptr, false);
}

int needRecheck(const Machine& machine) {
  // Reads the machine's user store as an INI file; -1 means "need_recheck" was never written,
  // which keeps it apart from a written 0.
  const QSettings store(machine.userStore(), QSettings::IniFormat);
  return store.value("need_recheck", -1).toInt();
}

// Every file of the configuration folder but the two a simulated check may write, by content.
std::map<QString, QByteArray> configChecksums(const Machine& machine) {
  std::map<QString, QByteArray> sums;
  const QDir folder(machine.config());
  QDirIterator it(machine.config(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // The simulation output and the user store are the two files a simulated check may write, so
    // both stay out of the comparison.
    if (path == machine.config("EnvDetectSimulate.json") || path == machine.userStore()) continue;
    // Keyed by path relative to the folder, so comparing two maps catches any file added, removed
    // or changed.
    sums[folder.relativeFilePath(path)] =
        QCryptographicHash::hash(lumo::testkit::readFile(path), QCryptographicHash::Md5).toHex();
  }
  return sums;
}

// The simulated-check reports the telemetry receiver got, in order.
std::vector<json> simulateReports(const lumo::testkit::LoopbackHttpServer& server) {
  std::vector<json> reports;
  for (const auto& request : server.requests()) {
    const json document = json::parse(request.body, nullptr, false);
    // Requests whose body is not a JSON object with an "events" array are skipped.
    if (!document.is_object() || !document["events"].is_array()) continue;
    // Each event's "params" holds JSON as text, so it is parsed a second time.
    for (const json& event : document["events"])
      if (event.value("event", "") == "env_simulate_detect_result")
        reports.push_back(json::parse(event["params"].get<std::string>()));
  }
  return reports;
}

// One machine throughout: a full check first, then two simulated checks on its results. The
// loopback server stands in for the telemetry receiver and answers every post to /events with
// {"code":0}.
TEST_F(DetectionEndToEndTest, AFullCheckWritesItsFindingsAndASimulatedCheckComparesWithThem) {
  lumo::testkit::LoopbackHttpServer telemetry;
  lumo::testkit::Route accepted;
  accepted.body = R"({"code":0})";
  accepted.contentType = "application/json";
  telemetry.serve("/events", accepted);
  ASSERT_TRUE(telemetry.start());
  const QString telemetryUrl = QString::fromStdString(telemetry.baseUrl() + "/events");

  Machine machine("healthy-desktop");
  // The engine's own settings stay; its configuration before the first check is kept as the backup.
  const QByteArray engineConfig = "[settings]\nlog_level=2\n";
  lumo::testkit::writeFile(machine.config("lumosdk.ini"), engineConfig);

  auto window = startWindow(machine, "-by_user", telemetryUrl);
  ASSERT_TRUE(waitForChain(machine, *window, true)) << machine.trace().toStdString();
  EXPECT_EQ(runOrder(machine.trace()), kFullChain);
  // The Direct3D hardware probe works on this machine, so the ladder stops after it.
  EXPECT_EQ(probesRun(machine.trace()), QStringList{kDxHw});
  EXPECT_EQ(daemonCommands(machine), kNvidiaDaemonCommands);
  const QByteArray recordText = lumo::testkit::readFile(machine.config("EnvDetect.json"));
  expectResultFileLayout(recordText);
  const json record = json::parse(recordText.toStdString(), nullptr, false);
  // A copy, because expectBugListWithdrawn erases from its argument while the untouched record is
  // compared with the simulation output below.
  json found = record;
  expectBugListWithdrawn(found, {"10DE_2504"});
  EXPECT_EQ(found, healthyRecord()) << record.dump(2);
  EXPECT_TRUE(QFile::exists(machine.config("gpu_feature_cache.json")));
  // The full check must keep the engine's own log_level beside the keys it writes itself.
  EXPECT_EQ(configKeys(machine), changed(kHealthyKeys, {{"lumosdk.ini:settings/log_level", "2"}}));
  EXPECT_EQ(lumo::testkit::readFile(machine.config("lumosdk_detect_backup.ini")), engineConfig);
  // Ends the window program before checking that none of its processes remain.
  window.reset();
  expectNothingLeftRunning();

  // Right after it, on the same machine: nothing to re-check, and nothing but the two simulation outputs written.
  const auto before = configChecksums(machine);
  std::vector<std::unique_ptr<RunningProgram>> runs;
  expectSimulationEnded(*startSimulation(machine, runs, telemetryUrl));
  EXPECT_EQ(runOrder(machine.trace()), kFullChain);
  EXPECT_EQ(needRecheck(machine), 0);
  // With nothing changed on the machine, the simulated check must reach exactly the findings of
  // the full check.
  EXPECT_EQ(readJson(machine.config("EnvDetectSimulate.json")), record) << "the same findings as the full check";
  EXPECT_EQ(configChecksums(machine), before);
  // Reports reach the receiver on their own schedule, so the test waits up to 5000 ms for the
  // first.
  EXPECT_TRUE(waitFor([&] { return !simulateReports(telemetry).empty(); }, 5000));
  auto reports = simulateReports(telemetry);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["need_recheck"], 0);
  // An empty detect_name goes with need_recheck 0: no check asked for a new full check.
  EXPECT_EQ(reports[0]["detect_name"], "");

  // A new graphics driver: the first detector in list order names it, and nothing is probed to find out.
  machine.editProfile({{"/devices/display_devices/0/driver_version", R"("31.0.15.5200")"}});
  // Counted before, so an unchanged count after the run shows the simulation started no daemon
  // command.
  const auto daemonStartsBefore = daemonCommands(machine).size();
  expectSimulationEnded(*startSimulation(machine, runs, telemetryUrl));
  EXPECT_EQ(needRecheck(machine), 1);
  EXPECT_TRUE(machine.trace().contains("need recheck: LumoCheckOpenHWDecode"));
  EXPECT_EQ(daemonCommands(machine).size(), daemonStartsBefore) << "no daemon command";
  EXPECT_EQ(probesRun(machine.trace()), QStringList()) << "no render probe";
  EXPECT_EQ(configChecksums(machine), before);
  const json simulated = readJson(machine.config("EnvDetectSimulate.json"));
  // The simulated record carries the new driver version that triggered the re-check.
  EXPECT_EQ(simulated["LumoCheckOpenHWDecode"]["sys_env"]["graphics_card"][0]["driver_version"], "31.0.15.5200");
  EXPECT_TRUE(waitFor([&] { return simulateReports(telemetry).size() >= 2; }, 5000));
  reports = simulateReports(telemetry);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1]["need_recheck"], 1);
  EXPECT_EQ(reports[1]["detect_name"], "LumoCheckOpenHWDecode");
  EXPECT_EQ(reports[1]["need_check"], 1);
  EXPECT_EQ(reports[1]["need_reset"], 0);
  // old_env must be the full check's whole entry for the named check, while new_env is compared on
  // its environment only.
  EXPECT_EQ(json::parse(reports[1]["old_env"].get<std::string>(), nullptr, false), record["LumoCheckOpenHWDecode"]);
  EXPECT_EQ(json::parse(reports[1]["new_env"].get<std::string>(), nullptr, false)["sys_env"],
            simulated["LumoCheckOpenHWDecode"]["sys_env"]);
  runs.clear();
  expectNothingLeftRunning();
}

// Full checks whose outcome differs from the healthy desktop's: each differs
// from it only where the row says. The engine check (type 3) writes no key; its
// verdict is in the chain's log.
TEST_F(DetectionEndToEndTest, FullChecksWriteWhatEachOutcomeMeans) {
  const struct Row {
    const char* name;
    const char* example;
    // Profile edits as JSON pointer paths with JSON value text, applied to the example machine
    // before the run.
    Edits edits;
    // The settings cache text; healthyRecord(true) is used only for rows that point at
    // kAllSwitchesOn itself, since the test compares the pointers.
    const char* switches;
    int engineCheckSuccess;  // "type:3 success:%d"
    const char* logLine;     // a line this path must log
    // In the order the daemon received them; empty when no daemon command may run.
    QStringList daemonCommands;
    std::vector<std::pair<const char*, const char*>> keyChanges;  // nullptr: not written
    const char* recordPatch;  // merge patch over the healthy EnvDetect.json
  } rows[] = {
      {"every check switched off", "healthy-desktop", {}, kChecksSwitchedOff, 0, "type:3 success:0", {},
       {{"commonSetting.ini:opengl_version", ""},
        {"globalSetting:default_enable_cbr", "0"},
        {"globalSetting:qt6RenderEngine", ""},
        {"globalSetting:qt6Render_d3d_no_flip", "true"},
        {"lumosdk.ini:angle_device", "auto"}},
       R"({"Check11GenIntelDescreate": {"result": {"enable_cbr": 0}},
           "OpenglVersionCheck": {"result": {"opengl_version": ""}},
           "Qt6RenderEnvironment": {"result": {"qt6_render_engine": "", "qt6_render_d3d_noflip": 1}}})"},
      {"engine library missing", "healthy-desktop", {{"/libraries", R"({"ravudurizedez.dll": {"present": false}})"}},
       kAllSwitchesOn, 0, "load ravudurizedez.dll fail with error msg", kNvidiaDaemonCommands,
       {{"commonSetting.ini:opengl_version", nullptr}, {"globalSetting:default_enable_cbr", "0"}},
       R"({"Check11GenIntelDescreate": {"result": {"enable_cbr": 0}},
           "OpenglVersionCheck": {"result": {"opengl_version": ""}}})"},
      {"engine entry missing", "healthy-desktop",
       {{"/libraries", R"({"ravudurizedez.dll": {"functions": {"checkHWDevices": false}}})"}}, kAllSwitchesOn, 0,
       "checkHWDevices not found", kNvidiaDaemonCommands, {}, "{}"},
      {"engine initialisation fails", "healthy-desktop", {{"/engine", R"({"lumosdk_init": -1})"}}, kAllSwitchesOn, 0,
       "lumosdkInit returned -1", kNvidiaDaemonCommands, {}, "{}"},
      {"all four hardware failure bits", "healthy-desktop", {{"/engine", R"({"check_hw_devices": 15})"}},
       kAllSwitchesOn, 0, "checkHWDevices:15", kNvidiaDaemonCommands, {}, "{}"},
      {"three hardware failure bits", "healthy-desktop", {{"/engine", R"({"check_hw_devices": 7})"}}, kAllSwitchesOn,
       1, "checkHWDevices:7", kNvidiaDaemonCommands, {}, "{}"},
      {"daemon answers 0", "healthy-desktop", {{"/daemon", R"({"other_commands": {"exit_code": 0}})"}},
       kAllSwitchesOn, 1, "check nv_enc", kNvidiaDaemonCommands,
       {{"lumosdk.ini:settings/skip_check_flag", "11"}, {"lumosdk.ini:settings/skip_check_encoder_flag", "2"}},
       R"({"LumoHwCheck": {"result": {"skip_check_decoder_flag": 11, "skip_check_encoder_flag": 2}}})"},
      {"daemon crashes", "healthy-desktop", {{"/daemon", R"({"other_commands": {"crash": "access_violation"}})"}},
       kAllSwitchesOn, 1, "check nv_enc", kNvidiaDaemonCommands,
       {{"lumosdk.ini:settings/skip_check_flag", "11"}, {"lumosdk.ini:settings/skip_check_encoder_flag", "2"}},
       R"({"LumoHwCheck": {"result": {"skip_check_decoder_flag": 11, "skip_check_encoder_flag": 2}}})"},
      // Exit code 3 (an abort, too) has bit 1 set: only exactly 1 means the path works.
      {"daemon answers other codes than 1", "healthy-desktop",
       {{"/daemon", R"({"commands": {"dx9_0": {"exit_code": 3}, "dx9_1": {"exit_code": 2},
                                     "cuvid": {"crash": "abort"}, "nv_enc": {"exit_code": 3}},
                        "other_commands": {"exit_code": 1}})"}},
       kAllSwitchesOn, 1, "check nv_enc", kNvidiaDaemonCommands,
       {{"lumosdk.ini:settings/skip_check_flag", "9"}, {"lumosdk.ini:settings/skip_check_encoder_flag", "2"}},
       R"({"LumoHwCheck": {"result": {"skip_check_decoder_flag": 9, "skip_check_encoder_flag": 2}}})"},
      // Ten seconds for the one hanging command; the chain goes on with the next.
      {"daemon hangs", "healthy-desktop",
       {{"/daemon", R"({"commands": {"dx11_0": {"hang": true}, "dx11_1": {"exit_code": 0}},
                        "other_commands": {"exit_code": 1}})"}},
       kAllSwitchesOn, 1, "detect time out", kNvidiaDaemonCommands,
       {{"lumosdk.ini:settings/skip_check_flag", "2"}},
       R"({"LumoHwCheck": {"result": {"skip_check_decoder_flag": 2}}})"},
      {"notebook with Intel and NVIDIA cards", "hybrid-notebook",
       {{"/daemon/commands", R"({"qsv": {"exit_code": 0}, "nv_enc": {"exit_code": 0}})"}}, kAllSwitchesOn, 1,
       "check qsv_enc", {"dx9_0", "dx9_1", "dx11_0", "dx11_1", "cuvid", "qsv", "nv_enc", "qsv_enc"},
       {{"lumosdk.ini:settings/skip_check_flag", "4"}, {"lumosdk.ini:settings/skip_check_encoder_flag", "2"},
        {"globalSetting:8086_9a49", "integrated"}},
       R"({"LumoHwCheck": {"result": {"skip_check_decoder_flag": 4, "skip_check_encoder_flag": 2}},
           "IntelDiscreteCardCheck": {"result": {"8086_9a49": "integrated"}},
           "UseDescreteGraphicsCard": {"settings": {"is_noteBook": 1}}})"},
      // Windows 7 has no DXVA probes, and decoders of vendors not present count as unusable.
      // With no display card the bug list has nothing to act on, not even a withdrawal.
      {"Windows 7 without a known card", "win7-office", {}, kAllSwitchesOn, 1, "run probe -cmd_qt6render_gl_sw_support",
       {},
       {{"lumosdk.ini:settings/skip_check_flag", "12"},
        {"lumosdk.ini:settings/angle_device", nullptr},
        {"globalSetting:hardwareRenderEnable", "false"},
        {"globalSetting:hardwareRenderForbid", "true"},
        {"globalSetting:qt6RenderEngine", "opengl"}},
       R"({"LumoHwCheck": {"result": {"skip_check_decoder_flag": 12}},
           "Qt6RenderEnvironment": {"result": {"hw_render": 0, "final_hw_enable": 0, "qt6_render_engine": "opengl"}}})"},
  };

  // All machines are created and every window started before any is awaited, so the chains run
  // side by side.
  std::vector<std::unique_ptr<Machine>> machines;
  std::vector<std::unique_ptr<RunningProgram>> windows;
  for (const Row& row : rows) {
    machines.push_back(std::make_unique<Machine>(row.example, row.edits, row.switches));
    windows.push_back(startWindow(*machines.back(), "-by_user"));
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    Machine& machine = *machines[i];
    SCOPED_TRACE(row.name);
    // Awaited in row order; a chain that is already done returns at once.
    ASSERT_TRUE(waitForChain(machine, *windows[i], true)) << machine.trace().toStdString();
    const QString trace = machine.trace();
    EXPECT_EQ(runOrder(trace), kFullChain);
    EXPECT_TRUE(trace.contains(QString("type:3 success:%1").arg(row.engineCheckSuccess)));
    EXPECT_TRUE(trace.contains(row.logLine)) << row.logLine;
    EXPECT_EQ(daemonCommands(machine), row.daemonCommands);
    // Each row's key changes are applied to the healthy keys, so every key a row does not name
    // must match the healthy desktop.
    EXPECT_EQ(configKeys(machine), changed(kHealthyKeys, row.keyChanges)) << trace.toStdString();

    const QByteArray text = lumo::testkit::readFile(machine.config("EnvDetect.json"));
    expectResultFileLayout(text);
    json record = json::parse(text.toStdString(), nullptr, false);
    std::vector<std::string> cardKeys;
    // Card keys are built as vendor_id and device_id joined by "_", e.g. "10DE_2504", from the
    // cards the bug list itself recorded.
    for (const json& card : record["GpuBugListCheck"]["sys_env"]["graphics_card"])
      cardKeys.push_back(card.value("vendor_id", "") + "_" + card.value("device_id", ""));
    expectBugListWithdrawn(record, cardKeys);
    // A pointer comparison: only rows that use the kAllSwitchesOn constant count as switched on.
    json expected = healthyRecord(row.switches == kAllSwitchesOn);
    // merge_patch merges objects member by member, so a patch changes only the members it names
    // and keeps the rest of the healthy record.
    expected.merge_patch(json::parse(row.recordPatch));
    // healthyRecord's environment describes only the healthy desktop, so other machines are
    // compared without any sys_env.
    if (!machine.isExample("healthy-desktop")) {
      for (auto& [name, member] : record.items()) member.erase("sys_env");
      for (auto& [name, member] : expected.items()) member.erase("sys_env");
    }
    EXPECT_EQ(record, expected) << record.dump(2);
  }
  windows.clear();
  expectNothingLeftRunning();
}

bool isUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder(bytes);  // decodes only when taken as text
  Q_UNUSED(text);
  // Empty input counts as valid.
  return !decoder.hasError();
}

// A driver whose card name, in the system code page, is no UTF-8: the check
// runs as on the healthy desktop, and every file it writes and every report it
// sends stays valid UTF-8 (and JSON where it is JSON), the name's other bytes kept.
TEST_F(DetectionEndToEndTest, ACardNameThatIsNotUtf8LeavesEveryWrittenFileValid) {
  lumo::testkit::LoopbackHttpServer telemetry;
  lumo::testkit::Route accepted;
  accepted.body = R"({"code":0})";
  accepted.contentType = "application/json";
  telemetry.serve("/events", accepted);
  ASSERT_TRUE(telemetry.start());

  // "NVIDIA GeForce(R) RTX 3060 " in Latin-1, then two characters in a double-byte code page.
  Machine machine("healthy-desktop");
  // The profile is edited by hand here because the raw name bytes replace the driver_desc member
  // instead of setting one value.
  json profile = json::parse(lumo::testkit::readFile(machine.profilePath()).toStdString());
  json& card = profile["devices"]["display_devices"][0];
  card.erase("driver_desc");
  card["driver_desc_bytes"] = "4E 56 49 44 49 41 20 47 65 46 6F 72 63 65 AE 20 52 54 58 20 33 30 36 30 20 CF D4 BF A8";
  lumo::testkit::writeFile(machine.profilePath(), QByteArray::fromStdString(profile.dump(2)));

  auto window = startWindow(machine, "-by_user", QString::fromStdString(telemetry.baseUrl() + "/events"));
  ASSERT_TRUE(waitForChain(machine, *window, true)) << machine.trace().toStdString();
  EXPECT_EQ(runOrder(machine.trace()), kFullChain);
  // A card name in another encoding must not change any key the check writes.
  EXPECT_EQ(configKeys(machine), kHealthyKeys);
  window.reset();
  expectNothingLeftRunning();

  // Every file in the configuration folder, hidden files and subfolders included, must decode as
  // UTF-8, and each .json file must also parse.
  QDirIterator files(machine.config(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  int jsonFiles = 0;
  while (files.hasNext()) {
    const QString path = files.next();
    const QByteArray text = lumo::testkit::readFile(path);
    EXPECT_TRUE(isUtf8(text)) << path.toStdString();
    if (!path.endsWith(".json")) continue;
    ++jsonFiles;
    EXPECT_FALSE(json::parse(text.toStdString(), nullptr, false).is_discarded()) << path.toStdString();
  }
  EXPECT_GE(jsonFiles, 2) << "EnvDetect.json and the settings cache at least";

  // driver_name is gathered from every event of every request, whichever check sent it.
  std::vector<std::string> names;
  for (const auto& request : telemetry.requests()) {
    EXPECT_TRUE(isUtf8(QByteArray::fromStdString(request.body))) << request.body;
    const json document = json::parse(request.body, nullptr, false);
    ASSERT_TRUE(document.is_object()) << request.body;
    for (const json& event : document.value("events", json::array())) {
      const json params = json::parse(event.value("params", std::string("{}")), nullptr, false);
      ASSERT_FALSE(params.is_discarded()) << event.dump();
      if (params.contains("driver_name")) names.push_back(params["driver_name"].get<std::string>());
    }
  }
  ASSERT_FALSE(names.empty()) << "the checks report the card's driver";
  for (const std::string& name : names) {
    // rfind from position 0 returns 0 only when the name starts with the given text.
    EXPECT_EQ(name.rfind("NVIDIA GeForce", 0), 0u) << name;
    EXPECT_NE(name.find(" RTX 3060 "), std::string::npos) << name;
    // The bytes that are not UTF-8 must come out as the replacement character U+FFFD, not vanish.
    EXPECT_NE(name.find("\uFFFD"), std::string::npos) << name;
  }
}

// The render check alone ("-detect_qt_render"): only type 4 runs, and each
// answer of the probe ladder ends in its own keys. A crashed or aborted probe
// is a failed one, whatever bits its exit code has.
TEST_F(DetectionEndToEndTest, TheRenderLadderWritesTheBackEndThatWorks) {
  // Every row runs the render check alone on its own machine; the expected probes list the
  // ladder's steps up to the first that worked, or all of them when none did.
  const struct Row {
    const char* name;
    const char* example;
    Edits edits;
    QStringList probes;
    bool works;  // false: the check fails and writes nothing
    bool hardware;
    const char* engine;
    bool noFlip;
    const char* angleDevice;  // top-level "angle_device" of lumosdk.ini; nullptr: not written
    const char* logLine;
  } rows[] = {
      {"Direct3D hardware", "healthy-desktop", {}, {kDxHw}, true, true, "d3d11", false, nullptr, "exit code:0x1"},
      {"legacy swap chain only", "healthy-desktop",
       {{"/dxgi/adapters/0/flip_discard_swap_chain", R"("E_FAIL")"}}, {kDxHw}, true, true, "d3d11", true, nullptr,
       "exit code:0x2"},
      {"shaders fail on a Direct3D 10 card", "d3d10-class-adapter", {}, {kDxHw, kDxSw}, true, false, "d3d11", false,
       "dx9", "exit code:0x4"},
      {"no Direct3D adapter", "no-d3d-adapter", {}, {kDxHw, kDxSw, kGlSw}, true, false, "opengl", false, nullptr,
       "exit code:0x0"},
      {"Windows 8.1 with an OpenGL driver", "win81-opengl", {}, {kGlHw}, true, true, "opengl", false, nullptr,
       "exit code:0x1"},
      {"Windows 8.1 without an OpenGL driver", "win81-opengl", {{"/opengl/version", R"("1.1.0")"}}, {kGlHw, kGlSw},
       true, false, "opengl", false, nullptr, "exit code:0x0"},
      {"no back-end works", "no-d3d-adapter", {{"/opengl/qt_software_context", "false"}}, {kDxHw, kDxSw, kGlSw},
       false, false, "", false, nullptr, "type:4 success:0"},
      {"hardware probe crashes", "healthy-desktop", {{"/dxgi/adapters/0/crash_at", R"("create_device")"}},
       {kDxHw, kDxSw}, true, false, "d3d11", false, nullptr, "exit code:0xC0000005"},
      {"hardware probe aborts", "healthy-desktop",
       {{"/dxgi/adapters/0/crash_at", R"("create_device")"}, {"/dxgi/adapters/0/crash_kind", R"("abort")"}},
       {kDxHw, kDxSw}, true, false, "d3d11", false, nullptr, "exit code:0x3"},
      {"hardware probe hangs", "healthy-desktop", {{"/dxgi/adapters/0/hang_at", R"("create_device")"}},
       {kDxHw, kDxSw}, true, false, "d3d11", false, nullptr, "did not end within 10000 ms"},
  };

  std::vector<std::unique_ptr<Machine>> machines;
  std::vector<std::unique_ptr<RunningProgram>> windows;
  for (const Row& row : rows) {
    machines.push_back(std::make_unique<Machine>(row.example, row.edits));
    windows.push_back(startWindow(*machines.back(), "-detect_qt_render"));
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    Machine& machine = *machines[i];
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(waitForChain(machine, *windows[i], false)) << machine.trace().toStdString();
    const QString trace = machine.trace();
    // Only the render check runs, with no other check before or after it.
    EXPECT_EQ(runOrder(trace), std::vector<int>{4});
    EXPECT_EQ(probesRun(trace), row.probes);
    EXPECT_TRUE(trace.contains(row.logLine)) << row.logLine;
    EXPECT_TRUE(trace.contains(QString("type:4 success:%1").arg(row.works ? 1 : 0)));
    // Copied from the remote settings, where it is not set.
    ConfigKeys expected = {{"globalSetting:check_qmlc_gray_on", "0"}};
    if (row.works) {
      // hardwareRenderEnable and hardwareRenderForbid are always written as opposites of each
      // other.
      expected.insert({{"globalSetting:hardwareRenderEnable", row.hardware ? "true" : "false"},
                       {"globalSetting:hardwareRenderForbid", row.hardware ? "false" : "true"},
                       {"globalSetting:qt6RenderEngine", row.engine},
                       {"globalSetting:qt6Render_d3d_no_flip", row.noFlip ? "true" : "false"}});
    }
    // Written only by the row whose shaders fail on a Direct3D 10 card, which expects "dx9".
    if (row.angleDevice) expected["lumosdk.ini:angle_device"] = row.angleDevice;
    EXPECT_EQ(configKeys(machine), expected);
    // The render check alone never writes EnvDetect.json, even when it succeeds.
    EXPECT_FALSE(QFile::exists(machine.config("EnvDetect.json"))) << "only a full check writes the record";
  }
  windows.clear();
  expectNothingLeftRunning();
}

// Each row's EnvDetect.json must count as no record at all: the simulation runs the full chain,
// asks for a re-check and names the first check in list order.
TEST_F(DetectionEndToEndTest, ASimulatedCheckTreatsAnUnusableRecordAsAbsent) {
  const struct {
    const char* name;
    const char* record;  // nullptr: no EnvDetect.json
  } rows[] = {
      {"missing", nullptr},
      {"not JSON", R"({"LumoCheckOpenHWDecode": {"sys_env": )"},
      {"empty object", "{}"},
      {"members of the wrong type",
       R"({"LumoCheckOpenHWDecode": [1, 2], "LumoHwCheck": "text",
           "Qt6RenderEnvironment": {"sys_env": 7, "settings": "on", "result": [], "need_check": "yes"},
           "OpenglVersionCheck": null,
           "Check11GenIntelDescreate": {"sys_env": {"graphics_card": {"vendor_id": 1}}, "settings": {"checkCbrEncodeSwitch": "1"}}})"},
  };
  std::vector<std::unique_ptr<Machine>> machines;
  std::vector<std::unique_ptr<RunningProgram>> runs;
  for (const auto& row : rows) {
    machines.push_back(std::make_unique<Machine>("healthy-desktop"));
    // A null record leaves the folder without EnvDetect.json.
    if (row.record) lumo::testkit::writeFile(machines.back()->config("EnvDetect.json"), row.record);
    // All simulations start before any is awaited, so they run side by side.
    startSimulation(*machines.back(), runs);
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    Machine& machine = *machines[i];
    expectSimulationEnded(*runs[i]);
    EXPECT_EQ(runOrder(machine.trace()), kFullChain);
    EXPECT_EQ(needRecheck(machine), 1);
    // The first check in list order: the Intel card kinds are gathered even when switched off.
    EXPECT_TRUE(machine.trace().contains("need recheck: IntelDiscreteCardCheck"));
    expectResultFileLayout(lumo::testkit::readFile(machine.config("EnvDetectSimulate.json")));
    // With no usable record there is nothing to compare against, so no daemon command may run.
    EXPECT_EQ(daemonCommands(machine), QStringList()) << "a record that says nothing is not checked against";
  }
  runs.clear();
  expectNothingLeftRunning();
}

// The suite runs as root in CI, where permissions stop no write: directories
// standing where the files belong refuse every write, for root too.
TEST_F(DetectionEndToEndTest, ChecksEndAndSayWhatTheyCouldNotWrite) {
  Machine machine("healthy-desktop");
  // A directory at each file's path makes every write to it fail; the last entry creates a
  // subfolder too, as the path has two parts.
  for (const char* file : {"EnvDetect.json", "EnvDetectSimulate.json", "globalSetting", "lumosdk.ini",
                           "commonSetting.ini", "Lumo Studio/LumoDetector.conf"})
    ASSERT_TRUE(QDir().mkpath(machine.config(file)));

  auto window = startWindow(machine, "-by_user");
  // The chain must still end after every write has failed.
  ASSERT_TRUE(waitForChain(machine, *window, true)) << machine.trace().toStdString();
  QString trace = machine.trace();
  EXPECT_EQ(runOrder(trace), kFullChain);
  // Each failed write of a configuration file must be named in the trace with its full path.
  for (const char* file : {"globalSetting", "lumosdk.ini", "commonSetting.ini"})
    EXPECT_TRUE(trace.contains("write " + machine.config(file) + " fail")) << file;
  // The record's failure may show at opening or at writing, so either word is accepted; the path
  // is escaped because it is used inside a pattern.
  EXPECT_TRUE(trace.contains(QRegularExpression("(open|write) " + QRegularExpression::escape(machine.config("EnvDetect.json")) + " fail")));
  window.reset();

  std::vector<std::unique_ptr<RunningProgram>> runs;
  // A record that could not be written is absent, so the simulated check must ask for a re-check
  // and then fail to write both the user store and its own output.
  expectSimulationEnded(*startSimulation(machine, runs));
  trace = machine.trace();
  EXPECT_EQ(runOrder(trace), kFullChain);
  EXPECT_TRUE(trace.contains("need recheck: IntelDiscreteCardCheck")) << "an unreadable record counts as absent";
  EXPECT_TRUE(trace.contains("write " + machine.userStore() + " fail"));
  EXPECT_TRUE(trace.contains(QRegularExpression("(open|write) " + QRegularExpression::escape(machine.config("EnvDetectSimulate.json")) + " fail")));
  runs.clear();
  expectNothingLeftRunning();
}

}  // namespace
