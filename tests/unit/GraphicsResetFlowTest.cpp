#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <map>
#include <optional>
#include <string>

#include "tests/unit/WindowRun.h"

// The graphics-device reset as a person meets it: the real program started
// with "-reset_graphics_device" on a machine with two display devices and
// the host application running, its page read over the accessibility bus,
// and what the reset did to the host, the devices and the reports.

using namespace window_run;

namespace {

constexpr int kResetTimeoutMs = 60000;
constexpr char kFirstCard[] = R"(PCI\VEN_8086&DEV_9A49&SUBSYS_0A2A1028&REV_01\3&11583659&0&10)";
constexpr char kSecondCard[] = R"(PCI\VEN_8086&DEV_56A0&SUBSYS_10208086&REV_08\6&3A6B1F2&0&00080008)";

// A running "host application" of the machine: a long sleep under the host's file name,
// started for this machine (its per-user root) so the program may end it.
class RunningHost {
 public:
  explicit RunningHost(const Machine& machine) {
    const QString program = folder_.path() + "/Zendra";
    QFile::copy("/bin/sleep", program);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LUMO_HOME", machine.home());
    process_.setProcessEnvironment(environment);
    process_.start(program, {"600"});
    process_.waitForStarted(5000);
  }
  ~RunningHost() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  bool running() const { return process_.state() == QProcess::Running; }
  // Waits for its end; true when something ended it.
  bool ended(int timeoutMs) { return process_.waitForFinished(timeoutMs); }

 private:
  QTemporaryDir folder_;
  QProcess process_;
};

json stateFile(const Machine& machine) {
  const QDir states(machine.home() + "/testbed");
  for (const QString& name : states.entryList({"*.state.json"}, QDir::Files))
    return json::parse(lumo::testkit::readFile(states.filePath(name)).toStdString(), nullptr, false);
  return json::object();
}

class GraphicsResetFlowTest : public DetectionRunTest {
 protected:
  // A reset that succeeded, after the program ended: reported once, both devices off and
  // on again, one host start at the user's level (the quit path does not start it again).
  static void expectResetAndOneUserLevelHostStart(Machine& machine, const Telemetry& telemetry) {
    ASSERT_TRUE(waitFor([&] { return !telemetry.events("reset_graphics_device_process_result").empty(); }, 10000))
        << machine.trace().toStdString();
    const auto results = telemetry.events("reset_graphics_device_process_result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].params.value("success", -1), 1);
    EXPECT_EQ(results[0].params.value("err_code", -1), 0);
    EXPECT_FALSE(results[0].params.contains("launch_source"));
    const QString trace = machine.trace();
    EXPECT_EQ(trace.count("reset card vendorID:8086"), 2) << trace.toStdString();
    const json devices = stateFile(machine).value("devices", json::object());
    EXPECT_EQ(devices.size(), 2u) << devices.dump();
    for (const auto& [id, device] : devices.items()) EXPECT_TRUE(device.value("enabled", false)) << id;
    ASSERT_EQ(hostStartsAfterExit(machine, 1), 1);
    EXPECT_FALSE(lumo::testkit::hostAppStarts(machine.home())[0].elevated);
    expectNothingLeftRunning();
  }
};

TEST_F(GraphicsResetFlowTest, EveryDeviceIsResetAndTheHostComesBackOnceAtTheUsersLevel) {
  // With the detection switch off the quit path takes its short way; the host still starts once,
  // whether or not it was running before.
  for (const int detectionSwitch : {1, 0}) {
    const bool hostRunning = detectionSwitch == 1;
    SCOPED_TRACE(detectionSwitch ? "detection switch on, host running" : "detection switch off, host not running");
    json settings = json::parse(switches());
    settings["feature_gray_config"]["checkVideoDriverSwitch265"] = detectionSwitch;
    Telemetry telemetry;
    ASSERT_TRUE(telemetry.started());
    Machine machine("two-intel-cards", {}, settings.dump().c_str());
    std::optional<RunningHost> host;
    if (hostRunning) {
      host.emplace(machine);
      ASSERT_TRUE(host->running());
    }
    // Started elevated, as the host starts the reset: the host must come back at the user's level.
    Window window(machine, {"-reset_graphics_device"}, telemetry, {}, {{"LUMO_SIMULATED_ELEVATION", "1"}});
    std::string why;
    ASSERT_TRUE(window.find(why)) << why;
    EXPECT_TRUE(window.pageLabels().contains("Resetting graphic card driver...")) << window.dump();

    ASSERT_TRUE(window.program().waitForExit(kResetTimeoutMs)) << window.dump();
    EXPECT_EQ(window.program().exitCode(), 0);
    if (host) {
      EXPECT_TRUE(host->ended(5000)) << "the running host application must be closed first";
    }
    expectResetAndOneUserLevelHostStart(machine, telemetry);
  }
}

// Closed once the devices are being switched: the reset runs to its end before the
// program goes, its outcome is reported and the host comes back once.
TEST_F(GraphicsResetFlowTest, ClosingDuringTheResetLetsItFinishAndReport) {
  Telemetry telemetry;
  ASSERT_TRUE(telemetry.started());
  Machine machine("two-intel-cards", {}, switches().c_str());
  Window window(machine, {"-reset_graphics_device"}, telemetry);
  std::string why;
  ASSERT_TRUE(window.find(why)) << why;
  ASSERT_TRUE(waitFor([&] { return machine.trace().contains("reset card vendorID:8086"); }, kResetTimeoutMs))
      << machine.trace().toStdString();
  ASSERT_TRUE(window.answerCloseQuestion("Graphic card is being reset. Are you sure to exit environment testing?",
                                         "Confirm"))
      << window.dump();
  ASSERT_TRUE(window.program().waitForExit(kResetTimeoutMs)) << window.dump();
  EXPECT_EQ(window.program().exitCode(), 0);
  expectResetAndOneUserLevelHostStart(machine, telemetry);
}

// Any device that fails shows the failure with its code, and the host stays closed.
TEST_F(GraphicsResetFlowTest, AnyFailedDeviceIsShownWithItsCode) {
  const struct {
    const char* name;
    Edits machine;
    int code;
    std::map<std::string, bool> devices;  // the state file's devices afterwards: enabled or not
  } cases[] = {
      // The first device never went off; the second went off and on: its success does not hide the failure.
      {"the first of two refuses to go off", {{"/devices/display_devices/0/reset", R"({"disable_error": 5})"}}, 5,
       {{kSecondCard, true}}},
      // Tried twice, then reported: never left off silently.
      {"the second will not come back on", {{"/devices/display_devices/1/reset", R"({"enable_error": 1167})"}}, 1167,
       {{kFirstCard, true}, {kSecondCard, false}}},
      {"no display device at all", {{"/devices/display_devices", "[]"}}, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Telemetry telemetry;
    ASSERT_TRUE(telemetry.started());
    Machine machine("two-intel-cards", c.machine, switches().c_str());
    Window window(machine, {"-reset_graphics_device"}, telemetry);
    std::string why;
    ASSERT_TRUE(window.find(why)) << why;
    ASSERT_TRUE(lumo::testkit::waitUntil(
        [&] { return window.pageLabels().contains("Couldn't reset graphic card"); }, kResetTimeoutMs, 100))
        << window.dump();
    const QString shown = QString("Couldn't restart Zendra (error code: %1). Report this problem.").arg(c.code);
    EXPECT_TRUE(window.pageLabels().contains(shown)) << window.pageLabels().join('\n').toStdString();
    ASSERT_TRUE(waitFor([&] { return !telemetry.events("reset_graphics_device_process_result").empty(); }, 10000));
    const json result = telemetry.events("reset_graphics_device_process_result")[0].params;
    EXPECT_EQ(result.value("success", -1), 0);
    EXPECT_EQ(result.value("err_code", 0), c.code);
    const json devices = stateFile(machine).value("devices", json::object());
    ASSERT_EQ(devices.size(), c.devices.size()) << devices.dump();
    for (const auto& [id, enabled] : c.devices) {
      ASSERT_TRUE(devices.contains(id)) << id << " " << devices.dump();
      EXPECT_EQ(devices[id].value("enabled", !enabled), enabled) << id;
    }
    EXPECT_TRUE(lumo::testkit::hostAppStarts(machine.home()).empty()) << "no host start after a failed reset";
    EXPECT_FALSE(window.program().waitForExit(500)) << "the failure stays on screen";

    // Closing now needs no question, and after a failed reset the host stays closed.
    ASSERT_TRUE(window.button("Close").press());
    ASSERT_TRUE(window.ends()) << window.dump();
    EXPECT_EQ(hostStartsAfterExit(machine, 0), 0);
    expectNothingLeftRunning();
  }
}

}  // namespace
