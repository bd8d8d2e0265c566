#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/kit/HostAppStarts.h"
#include "tests/kit/LoopbackHttpServer.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

// The detection chain through the real program on simulated machines: what it
// runs, in which order, what it writes, and what a simulated check concludes
// from it. Runs on a private X display (tests/kit/with-xvfb.sh). Independent
// machines run side by side: most of a chain's time is its one-second pacing.

using json = nlohmann::json;
using lumo::testkit::ProgramRun;
using lumo::testkit::RunningProgram;

namespace {

constexpr char kAllSwitchesOn[] =
    R"({"feature_gray_config": {"checkVideoDriverSwitch265": 1, "checkLumoDectorSwitch": 1, "checkLumoHwSwitch": 1,
        "checkQt6RenderEnvSwitch": 1, "checkOpenglVersionSwitch": 1, "check_cbr_encode_switch": 1}})";
// The detector still runs, every check of it is switched off.
constexpr char kChecksSwitchedOff[] = R"({"feature_gray_config": {"checkVideoDriverSwitch265": 1}})";

constexpr char kChainEnded[] = "checkFinish detect_task_type:";
const std::vector<int> kFullChain = {3, 5, 4, 9, 12};
const QStringList kNvidiaDaemonCommands = {"dx9_0", "dx9_1", "dx11_0", "dx11_1", "cuvid", "nv_enc"};

constexpr char kDxHw[] = "-cmd_qt6render_dx_hw_support";
constexpr char kDxSw[] = "-cmd_qt6render_dx_sw_support";
constexpr char kGlHw[] = "-cmd_qt6render_gl_hw_support";
constexpr char kGlSw[] = "-cmd_qt6render_gl_sw_support";

// A change to an example profile: JSON pointer and the JSON text put there.
using Edits = std::vector<std::pair<const char*, const char*>>;
using ConfigKeys = std::map<std::string, std::string>;

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QThread::msleep(100);
  }
  return true;
}

// Port 9: nothing listens there, and no test server is ever given it.
QString nowhereUrl(const char* path) { return QString("http://127.0.0.1:9") + path; }

// One simulated PC: its own per-user root, a copy of an example profile with
// edits, and remote switches already in the settings cache (so a window start
// does not fetch them).
class Machine {
 public:
  explicit Machine(const char* example, const Edits& edits = {}, const char* switches = kAllSwitchesOn)
      : example_(example) {
    profile_ = json::parse(lumo::testkit::readFile(lumo::testkit::machineProfile(example)).toStdString());
    editProfile(edits);
    lumo::testkit::writeFile(config("settings_cache.json"), switches);
  }

  void editProfile(const Edits& edits) {
    for (const auto& [pointer, value] : edits) profile_[json::json_pointer(pointer)] = json::parse(value);
    lumo::testkit::writeFile(profilePath(), QByteArray::fromStdString(profile_.dump(2)));
  }

  QString home() const { return dir_.path(); }
  QString profilePath() const { return dir_.path() + "/machine.json"; }
  QString config(const QString& leaf = {}) const { return dir_.path() + "/config" + (leaf.isEmpty() ? "" : "/" + leaf); }
  QString userStore() const { return config("Lumo Studio/LumoDetector.conf"); }
  bool isExample(const char* name) const { return example_ == name; }

  ProgramRun request(QStringList arguments, const QString& telemetryUrl = nowhereUrl("/events")) const {
    ProgramRun run;
    run.home = home();
    run.profile = profilePath();
    run.arguments = std::move(arguments);
    run.environment["LUMO_TELEMETRY_URL"] = telemetryUrl;
    run.environment["LUMO_SETTINGS_URL"] = nowhereUrl("/settings");
    run.environment["no_proxy"] = "127.0.0.1";
    return run;
  }

  // What the trace files received since the last mark.
  void mark() {
    marks_.clear();
    for (const QString& f : lumo::testkit::traceFiles(home() + "/logs")) marks_[f] = QFileInfo(logFile(f)).size();
  }
  QString trace() const {
    QString text;
    for (const QString& f : lumo::testkit::traceFiles(home() + "/logs")) {
      const auto seen = marks_.find(f);
      text += QString::fromUtf8(lumo::testkit::readFile(logFile(f)).mid(seen == marks_.end() ? 0 : seen->second));
    }
    return text;
  }

 private:
  QString logFile(const QString& name) const { return home() + "/logs/" + name; }

  QTemporaryDir dir_{QDir::tempPath() + "/lumo-e2e-XXXXXX"};
  std::string example_;
  json profile_;
  std::map<QString, qint64> marks_;
};

// The detector types in the order the chain started them.
std::vector<int> runOrder(const QString& trace) {
  std::vector<int> order;
  auto matches = QRegularExpression("cur_detector type:(-?\\d+)").globalMatch(trace);
  while (matches.hasNext()) order.push_back(matches.next().captured(1).toInt());
  return order;
}

// The render probes the chain started, in order.
QStringList probesRun(const QString& trace) {
  QStringList probes;
  auto matches = QRegularExpression("run probe (\\S+)").globalMatch(trace);
  while (matches.hasNext()) probes << matches.next().captured(1);
  return probes;
}

QStringList daemonCommands(const Machine& machine) {
  QStringList commands;
  for (const auto& start : lumo::testkit::daemonStarts(machine.home())) commands << start.arguments.join(' ');
  return commands;
}

// Every key of the host's configuration files, as "file:key" (grouped keys as "group/key").
ConfigKeys configKeys(const Machine& machine) {
  ConfigKeys keys;
  for (const char* file : {"lumosdk.ini", "globalSetting", "commonSetting.ini"}) {
    if (!QFileInfo(machine.config(file)).isFile()) continue;
    QSettings ini(machine.config(file), QSettings::IniFormat);
    for (const QString& key : ini.allKeys())
      keys[std::string(file) + ":" + key.toStdString()] = ini.value(key).toString().toStdString();
  }
  return keys;
}

ConfigKeys changed(ConfigKeys keys, const std::vector<std::pair<const char*, const char*>>& changes) {
  for (const auto& [key, value] : changes) {
    if (value) keys[key] = value;
    else keys.erase(key);
  }
  return keys;
}

// A healthy desktop with every switch on.
const ConfigKeys kHealthyKeys = {
    {"commonSetting.ini:opengl_version", "3.3"},
    {"globalSetting:default_enable_cbr", "1"},
    {"globalSetting:hardwareRenderEnable", "true"},
    {"globalSetting:hardwareRenderForbid", "false"},
    {"globalSetting:qt6RenderEngine", "d3d11"},
    {"globalSetting:qt6Render_d3d_no_flip", "false"},
    {"lumosdk.ini:settings/skip_check_encoder_flag", "0"},
    {"lumosdk.ini:settings/skip_check_flag", "0"},
};

// EnvDetect.json of the healthy desktop; `switches` is what each check's switch said.
json healthyRecord(bool switches = true) {
  const json environment = {
      {"graphics_card",
       {{{"device_id", "2504"}, {"driver_version", "31.0.15.5123"}, {"enable", true}, {"vendor_id", "10DE"}}}},
      {"os_version", "Windows 10.0.19045 Pro"}};
  const int on = switches ? 1 : 0;
  const auto record = [&](bool needReset, json settings, json result) {
    return json{{"need_check", switches}, {"need_reset", needReset}, {"result", std::move(result)},
                {"settings", std::move(settings)}, {"sys_env", environment}};
  };
  return {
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
  const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
  ASSERT_TRUE(document.is_object()) << text.toStdString();
  std::vector<std::string> names;
  for (const auto& [name, record] : document.items()) {
    names.push_back(name);
    std::vector<std::string> members;
    for (const auto& member : record.items()) members.push_back(member.key());
    EXPECT_EQ(members, (std::vector<std::string>{"need_check", "need_reset", "result", "settings", "sys_env"})) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Check11GenIntelDescreate", "LumoCheckOpenHWDecode", "LumoHwCheck",
                                             "OpenglVersionCheck", "Qt6RenderEnvironment"}));
  EXPECT_EQ(text.trimmed().toStdString(), document.dump(2));
}

json readJson(const QString& path) {
  return json::parse(lumo::testkit::readFile(path).toStdString(), nullptr, false);
}

int needRecheck(const Machine& machine) {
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
    if (path == machine.config("EnvDetectSimulate.json") || path == machine.userStore()) continue;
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
    if (!document.is_object() || !document["events"].is_array()) continue;
    for (const json& event : document["events"])
      if (event.value("event", "") == "env_simulate_detect_result")
        reports.push_back(json::parse(event["params"].get<std::string>()));
  }
  return reports;
}

// Our children, zombies included. This process is a subreaper, so whatever a
// chain leaves running becomes its child once the program itself is gone.
QStringList leftChildren() {
  QStringList found;
  const QByteArray parent = "\nPPid:\t" + QByteArray::number(getpid()) + "\n";
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    pid.toInt(&numeric);
    if (!numeric || !lumo::testkit::readFile("/proc/" + pid + "/status").contains(parent)) continue;
    QByteArray command = lumo::testkit::readFile("/proc/" + pid + "/cmdline");
    command.replace('\0', ' ');
    found << pid + " " + QString::fromUtf8(command.trimmed());
    kill(pid.toInt(), SIGKILL);
    waitpid(pid.toInt(), nullptr, 0);
  }
  return found;
}

class DetectionEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void SetUp() override { ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "runs under with-xvfb.sh"; }

  // Starts a window mode; the caller waits for its chain with waitForChain.
  static std::unique_ptr<RunningProgram> startWindow(Machine& machine, const char* flag,
                                                     const QString& telemetryUrl = nowhereUrl("/events")) {
    machine.mark();
    auto window = std::make_unique<RunningProgram>(machine.request({flag}, telemetryUrl));
    EXPECT_TRUE(window->started());
    return window;
  }

  // Waits until the window handled the end of its chain (and, after a full
  // check, its result file), then closes it the only way it can be closed.
  static bool waitForChain(Machine& machine, RunningProgram& window, bool fullCheck) {
    const bool ended = waitFor(
        [&] {
          const QString trace = machine.trace();
          const qsizetype end = trace.indexOf(kChainEnded);
          return window.waitForExit(0) || (end >= 0 && (!fullCheck || trace.indexOf("EnvDetect.json", end) >= 0));
        },
        90000);
    EXPECT_FALSE(window.waitForExit(0)) << "the window stays open after its checks: "
                                        << window.standardError().toStdString();
    window.kill();
    return ended && machine.trace().contains(kChainEnded);
  }

  static RunningProgram* startSimulation(Machine& machine, std::vector<std::unique_ptr<RunningProgram>>& runs,
                                         const QString& telemetryUrl = nowhereUrl("/events")) {
    machine.mark();
    runs.push_back(std::make_unique<RunningProgram>(machine.request({"-detect_simulate_check"}, telemetryUrl)));
    return runs.back().get();
  }

  static void expectSimulationEnded(RunningProgram& run) {
    ASSERT_TRUE(run.waitForExit(60000));
    EXPECT_FALSE(run.crashed()) << run.standardError().toStdString();
    EXPECT_EQ(run.exitCode(), 0) << run.standardError().toStdString();
  }

  static void expectNothingLeftRunning() {
    const QStringList left = leftChildren();
    EXPECT_TRUE(left.isEmpty()) << left.join("; ").toStdString();
  }
};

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
  EXPECT_EQ(probesRun(machine.trace()), QStringList{kDxHw});
  EXPECT_EQ(daemonCommands(machine), kNvidiaDaemonCommands);
  const QByteArray recordText = lumo::testkit::readFile(machine.config("EnvDetect.json"));
  expectResultFileLayout(recordText);
  const json record = json::parse(recordText.toStdString(), nullptr, false);
  EXPECT_EQ(record, healthyRecord()) << record.dump(2);
  EXPECT_EQ(configKeys(machine), changed(kHealthyKeys, {{"lumosdk.ini:settings/log_level", "2"}}));
  EXPECT_EQ(lumo::testkit::readFile(machine.config("lumosdk_detect_backup.ini")), engineConfig);
  window.reset();
  expectNothingLeftRunning();

  // Right after it, on the same machine: nothing to re-check, and nothing but the two simulation outputs written.
  const auto before = configChecksums(machine);
  std::vector<std::unique_ptr<RunningProgram>> runs;
  expectSimulationEnded(*startSimulation(machine, runs, telemetryUrl));
  EXPECT_EQ(runOrder(machine.trace()), kFullChain);
  EXPECT_EQ(needRecheck(machine), 0);
  EXPECT_EQ(readJson(machine.config("EnvDetectSimulate.json")), record) << "the same findings as the full check";
  EXPECT_EQ(configChecksums(machine), before);
  EXPECT_TRUE(waitFor([&] { return !simulateReports(telemetry).empty(); }, 5000));
  auto reports = simulateReports(telemetry);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["need_recheck"], 0);
  EXPECT_EQ(reports[0]["detect_name"], "");

  // A new graphics driver: the first detector in list order names it, and nothing is probed to find out.
  machine.editProfile({{"/devices/display_devices/0/driver_version", R"("31.0.15.5200")"}});
  const auto daemonStartsBefore = daemonCommands(machine).size();
  expectSimulationEnded(*startSimulation(machine, runs, telemetryUrl));
  EXPECT_EQ(needRecheck(machine), 1);
  EXPECT_TRUE(machine.trace().contains("need recheck: LumoCheckOpenHWDecode"));
  EXPECT_EQ(daemonCommands(machine).size(), daemonStartsBefore) << "no daemon command";
  EXPECT_EQ(probesRun(machine.trace()), QStringList()) << "no render probe";
  EXPECT_EQ(configChecksums(machine), before);
  const json simulated = readJson(machine.config("EnvDetectSimulate.json"));
  EXPECT_EQ(simulated["LumoCheckOpenHWDecode"]["sys_env"]["graphics_card"][0]["driver_version"], "31.0.15.5200");
  EXPECT_TRUE(waitFor([&] { return simulateReports(telemetry).size() >= 2; }, 5000));
  reports = simulateReports(telemetry);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1]["need_recheck"], 1);
  EXPECT_EQ(reports[1]["detect_name"], "LumoCheckOpenHWDecode");
  EXPECT_EQ(reports[1]["need_check"], 1);
  EXPECT_EQ(reports[1]["need_reset"], 0);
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
    Edits edits;
    const char* switches;
    int engineCheckSuccess;  // "type:3 success:%d"
    const char* logLine;     // a line this path must log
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
       {{"lumosdk.ini:settings/skip_check_flag", "4"}, {"lumosdk.ini:settings/skip_check_encoder_flag", "2"}},
       R"({"LumoHwCheck": {"result": {"skip_check_decoder_flag": 4, "skip_check_encoder_flag": 2}}})"},
      // Windows 7 has no DXVA probes, and decoders of vendors not present count as unusable.
      {"Windows 7 without a known card", "win7-office", {}, kAllSwitchesOn, 1, "run probe -cmd_qt6render_gl_sw_support",
       {},
       {{"lumosdk.ini:settings/skip_check_flag", "12"},
        {"globalSetting:hardwareRenderEnable", "false"},
        {"globalSetting:hardwareRenderForbid", "true"},
        {"globalSetting:qt6RenderEngine", "opengl"}},
       R"({"LumoHwCheck": {"result": {"skip_check_decoder_flag": 12}},
           "Qt6RenderEnvironment": {"result": {"hw_render": 0, "final_hw_enable": 0, "qt6_render_engine": "opengl"}}})"},
  };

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
    ASSERT_TRUE(waitForChain(machine, *windows[i], true)) << machine.trace().toStdString();
    const QString trace = machine.trace();
    EXPECT_EQ(runOrder(trace), kFullChain);
    EXPECT_TRUE(trace.contains(QString("type:3 success:%1").arg(row.engineCheckSuccess)));
    EXPECT_TRUE(trace.contains(row.logLine)) << row.logLine;
    EXPECT_EQ(daemonCommands(machine), row.daemonCommands);
    EXPECT_EQ(configKeys(machine), changed(kHealthyKeys, row.keyChanges));

    const QByteArray text = lumo::testkit::readFile(machine.config("EnvDetect.json"));
    expectResultFileLayout(text);
    json record = json::parse(text.toStdString(), nullptr, false);
    json expected = healthyRecord(row.switches == kAllSwitchesOn);
    expected.merge_patch(json::parse(row.recordPatch));
    if (!machine.isExample("healthy-desktop")) {
      for (auto& [name, member] : record.items()) member.erase("sys_env");
      for (auto& [name, member] : expected.items()) member.erase("sys_env");
    }
    EXPECT_EQ(record, expected) << record.dump(2);
  }
  windows.clear();
  expectNothingLeftRunning();
}

// The render check alone ("-detect_qt_render"): only type 4 runs, and each
// answer of the probe ladder ends in its own keys. A crashed or aborted probe
// is a failed one, whatever bits its exit code has.
TEST_F(DetectionEndToEndTest, TheRenderLadderWritesTheBackEndThatWorks) {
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
    EXPECT_EQ(runOrder(trace), std::vector<int>{4});
    EXPECT_EQ(probesRun(trace), row.probes);
    EXPECT_TRUE(trace.contains(row.logLine)) << row.logLine;
    EXPECT_TRUE(trace.contains(QString("type:4 success:%1").arg(row.works ? 1 : 0)));
    ConfigKeys expected;
    if (row.works) {
      expected = {{"globalSetting:hardwareRenderEnable", row.hardware ? "true" : "false"},
                  {"globalSetting:hardwareRenderForbid", row.hardware ? "false" : "true"},
                  {"globalSetting:qt6RenderEngine", row.engine},
                  {"globalSetting:qt6Render_d3d_no_flip", row.noFlip ? "true" : "false"}};
    }
    if (row.angleDevice) expected["lumosdk.ini:angle_device"] = row.angleDevice;
    EXPECT_EQ(configKeys(machine), expected);
    EXPECT_FALSE(QFile::exists(machine.config("EnvDetect.json"))) << "only a full check writes the record";
  }
  windows.clear();
  expectNothingLeftRunning();
}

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
    if (row.record) lumo::testkit::writeFile(machines.back()->config("EnvDetect.json"), row.record);
    startSimulation(*machines.back(), runs);
  }
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    Machine& machine = *machines[i];
    expectSimulationEnded(*runs[i]);
    EXPECT_EQ(runOrder(machine.trace()), kFullChain);
    EXPECT_EQ(needRecheck(machine), 1);
    EXPECT_TRUE(machine.trace().contains("need recheck: LumoCheckOpenHWDecode"));
    expectResultFileLayout(lumo::testkit::readFile(machine.config("EnvDetectSimulate.json")));
    EXPECT_EQ(daemonCommands(machine), QStringList()) << "a record that says nothing is not checked against";
  }
  runs.clear();
  expectNothingLeftRunning();
}

// The suite runs as root in CI, where permissions stop no write: directories
// standing where the files belong refuse every write, for root too.
TEST_F(DetectionEndToEndTest, ChecksEndAndSayWhatTheyCouldNotWrite) {
  Machine machine("healthy-desktop");
  for (const char* file : {"EnvDetect.json", "EnvDetectSimulate.json", "globalSetting", "lumosdk.ini",
                           "commonSetting.ini", "Lumo Studio/LumoDetector.conf"})
    ASSERT_TRUE(QDir().mkpath(machine.config(file)));

  auto window = startWindow(machine, "-by_user");
  ASSERT_TRUE(waitForChain(machine, *window, true)) << machine.trace().toStdString();
  QString trace = machine.trace();
  EXPECT_EQ(runOrder(trace), kFullChain);
  for (const char* file : {"globalSetting", "lumosdk.ini", "commonSetting.ini"})
    EXPECT_TRUE(trace.contains("write " + machine.config(file) + " fail")) << file;
  EXPECT_TRUE(trace.contains(QRegularExpression("(open|write) " + QRegularExpression::escape(machine.config("EnvDetect.json")) + " fail")));
  window.reset();

  std::vector<std::unique_ptr<RunningProgram>> runs;
  expectSimulationEnded(*startSimulation(machine, runs));
  trace = machine.trace();
  EXPECT_EQ(runOrder(trace), kFullChain);
  EXPECT_TRUE(trace.contains("need recheck: LumoCheckOpenHWDecode")) << "an unreadable record counts as absent";
  EXPECT_TRUE(trace.contains("write " + machine.userStore() + " fail"));
  EXPECT_TRUE(trace.contains(QRegularExpression("(open|write) " + QRegularExpression::escape(machine.config("EnvDetectSimulate.json")) + " fail")));
  runs.clear();
  expectNothingLeftRunning();
}

}  // namespace
