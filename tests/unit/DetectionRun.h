#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tests/kit/HostAppStarts.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/Subreaper.h"
#include "tests/kit/TempHome.h"

// Running the real program's checks on simulated machines and reading what
// they did: run order, children, configuration keys, trace lines.
namespace detection_run {

using json = nlohmann::json;
using lumo::testkit::ProgramRun;
using lumo::testkit::RunningProgram;

constexpr char kChainEnded[] = "checkFinish detect_task_type:";
// The engine and render checks on; the vendor and card checks keep their defaults.
constexpr char kAllSwitchesOn[] =
    R"({"feature_gray_config": {"checkVideoDriverSwitch265": 1, "checkLumoDectorSwitch": 1, "checkLumoHwSwitch": 1,
        "checkQt6RenderEnvSwitch": 1, "checkOpenglVersionSwitch": 1, "check_cbr_encode_switch": 1}})";

// A change to an example profile: JSON pointer and the JSON text put there.
using Edits = std::vector<std::pair<const char*, const char*>>;
using ConfigKeys = std::map<std::string, std::string>;

// Polls every 100 ms: each look reads the trace files anew.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
  return lumo::testkit::waitUntil(condition, timeoutMs, 100);
}

// Port 9: nothing listens there, and no test server is ever given it.
inline QString nowhereUrl(const char* path) { return QString("http://127.0.0.1:9") + path; }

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
inline std::vector<int> runOrder(const QString& trace) {
  std::vector<int> order;
  auto matches = QRegularExpression("cur_detector type:(-?\\d+)").globalMatch(trace);
  while (matches.hasNext()) order.push_back(matches.next().captured(1).toInt());
  return order;
}

// The render probes the chain started, in order.
inline QStringList probesRun(const QString& trace) {
  QStringList probes;
  auto matches = QRegularExpression("run probe (\\S+)").globalMatch(trace);
  while (matches.hasNext()) probes << matches.next().captured(1);
  return probes;
}

inline QStringList daemonCommands(const Machine& machine) {
  QStringList commands;
  for (const auto& start : lumo::testkit::daemonStarts(machine.home())) commands << start.arguments.join(' ');
  return commands;
}

// Every key of the host's configuration files, as "file:key" (grouped keys as "group/key").
inline ConfigKeys configKeys(const Machine& machine) {
  ConfigKeys keys;
  for (const char* file : {"lumosdk.ini", "globalSetting", "commonSetting.ini"}) {
    if (!QFileInfo(machine.config(file)).isFile()) continue;
    QSettings ini(machine.config(file), QSettings::IniFormat);
    for (const QString& key : ini.allKeys())
      keys[std::string(file) + ":" + key.toStdString()] = ini.value(key).toString().toStdString();
  }
  return keys;
}

inline ConfigKeys changed(ConfigKeys keys, const std::vector<std::pair<const char*, const char*>>& changes) {
  for (const auto& [key, value] : changes) {
    if (value) keys[key] = value;
    else keys.erase(key);
  }
  return keys;
}

class DetectionRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(lumo::testkit::becomeSubreaper()); }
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
  // `thenLine`, when given, is a line the window logs after that.
  static bool waitForChain(Machine& machine, RunningProgram& window, bool fullCheck, const char* thenLine = nullptr) {
    const bool ended = waitFor(
        [&] {
          const QString trace = machine.trace();
          const qsizetype end = trace.indexOf(kChainEnded);
          return window.waitForExit(0) ||
                 (end >= 0 && (!fullCheck || trace.indexOf("EnvDetect.json", end) >= 0) &&
                  (!thenLine || trace.indexOf(thenLine, end) >= 0));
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
    const QStringList left = lumo::testkit::endLeftChildren();
    EXPECT_TRUE(left.isEmpty()) << left.join("; ").toStdString();
  }
};

}  // namespace detection_run
