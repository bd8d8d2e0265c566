#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSettings>

#include "platform/Platform.h"
#include "platform/Processes.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

// Every row of the command-line table, through the real program.

using lumo::testkit::ProgramRun;
using lumo::testkit::RunningProgram;
using lumo::testkit::TempHome;
using lumo::testkit::waitUntil;

namespace {

constexpr char kWindowMutex[] = "{C92B7C82-F8B3-4CE8-BBD2-E9050A7FEF57}";
constexpr char kBackgroundMutex[] = "{09499CAB-E416-41D4-A537-138436A9E759}";
constexpr int kMinusOne = 255;  // exit(-1) as this system keeps it

class EntryTest : public ::testing::Test {
 protected:
  ProgramRun run(QStringList arguments, const QString& profile = {}) const {
    ProgramRun request;
    request.home = home_.path();
    request.arguments = std::move(arguments);
    request.profile = profile.isEmpty() ? lumo::testkit::machineProfile("healthy-desktop") : profile;
    request.environment["QT_QPA_PLATFORM"] = "offscreen";
    // The settings service and telemetry stay on this machine: port 9, where nothing listens and
    // which no test server is ever given.
    request.environment["LUMO_TELEMETRY_URL"] = nowhere_ + "/events";
    request.environment["LUMO_SETTINGS_URL"] = nowhere_ + "/settings";
    return request;
  }
  // A window whose detector switch is off closes itself at once; the cached switch keeps it open.
  void switchOnTheDetector() const {
    lumo::testkit::writeFile(home_.configDir() + "/settings_cache.json",
                             R"({"feature_gray_config": {"checkVideoDriverSwitch265": 1}})");
  }
  // The test shares the program's per-user folder, so it sees its locks.
  bool mutexHeld(const char* name) const { return platform::current().processes().namedMutexExists(name); }
  QString traceText() const {
    QString all;
    for (const QString& f : lumo::testkit::traceFiles(home_.logDir()))
      all += QString::fromUtf8(lumo::testkit::readFile(home_.logDir() + "/" + f));
    return all;
  }

  TempHome home_;
  const QString nowhere_ = "http://127.0.0.1:9";
};

TEST_F(EntryTest, UnknownFirstArgumentsEndAtOnceWithoutTouchingAnything) {
  for (const char* argument : {"-no_such_flag", "detect_simulate_check", "-by_user2", "x"}) {
    const auto result = run({argument}).run();
    EXPECT_EQ(result.exitCode, 0) << argument;
    EXPECT_TRUE(result.standardError.isEmpty()) << argument;
  }
  EXPECT_TRUE(QDir(home_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(EntryTest, ASecondGuardedWindowEndsWithMinusOne) {
  switchOnTheDetector();
  RunningProgram first(run({}));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(waitUntil([&] { return mutexHeld(kWindowMutex); }, 10000));
  // Every spelling of a guarded window start, including the empty first argument.
  for (const QStringList& arguments : {QStringList{}, QStringList{"-by_user"}, QStringList{"-BY_USER"}, QStringList{""}}) {
    const auto second = run(arguments).run();
    EXPECT_EQ(second.exitCode, kMinusOne) << arguments.join(' ').toStdString();
    EXPECT_TRUE(second.standardError.contains("[ov_detect]: app instance already run!!!"));
  }
  EXPECT_TRUE(first.running());
  // A silent detection refuses to start while the window runs.
  const auto silent = run({"-detect_simulate_check"}).run();
  EXPECT_EQ(silent.exitCode, kMinusOne);
  EXPECT_TRUE(silent.standardError.contains("[ov_detect]: app instance already run!!!"));
}

TEST_F(EntryTest, UnguardedModesRunBesideAWindow) {
  switchOnTheDetector();
  RunningProgram window(run({}));
  ASSERT_TRUE(waitUntil([&] { return mutexHeld(kWindowMutex); }, 10000));
  for (const char* flag : {"-upgrade_display_drive", "-reset_graphics_device", "-detect_qt_render"}) {
    RunningProgram other(run({flag, "NVIDIA"}));
    EXPECT_FALSE(other.waitForExit(1500)) << flag << " should still show its window";
    // Its trace line may still be on the way to the file.
    EXPECT_TRUE(waitUntil([&] { return traceText().contains(QString("window mode, first argument:") + flag); }, 10000))
        << flag;
  }
  const auto driverCheck = run({"-check_display_drive", "NVIDIA"}).run();
  EXPECT_EQ(driverCheck.exitCode, 1);
  EXPECT_TRUE(window.running());
}

TEST_F(EntryTest, AWindowStartEndsARunningSilentDetection) {
  switchOnTheDetector();
  ProgramRun silentRequest = run({"-detect_simulate_check"});
  silentRequest.environment["LUMO_BACKGROUND_LINGER_MS"] = "60000";
  RunningProgram silent(silentRequest);
  ASSERT_TRUE(waitUntil([&] { return platform::current().processes().messageWindowExists("msgSimulateDetectWnd"); },
                        10000));
  EXPECT_TRUE(mutexHeld(kBackgroundMutex));
  // A second silent detection refuses to start.
  EXPECT_EQ(run({"-detect_simulate_check"}).run().exitCode, kMinusOne);

  RunningProgram window(run({}));
  ASSERT_TRUE(silent.waitForExit(10000));
  EXPECT_FALSE(silent.crashed());
  EXPECT_EQ(silent.exitCode(), 0);
  EXPECT_TRUE(waitUntil([&] { return mutexHeld(kWindowMutex); }, 10000));
  EXPECT_TRUE(window.running());
}

TEST_F(EntryTest, BackgroundTasksEndWithTheirOwnCode) {
  // No remote switches are cached: every check and the driver check are switched off.
  const struct {
    QStringList arguments;
    int exitCode;
    const char* traceLine;
  } cases[] = {
      // The simulated check always ends with 0; its finding goes to the per-user store.
      {{"-detect_simulate_check"}, 0, "CheckAllSimulate enter"},
      // The driver check answers only 2 (update needed) or 1.
      {{"-CHECK_DISPLAY_DRIVE", "amd"}, 1, "check drive switch offline"},
      {{"-check_display_drive"}, 1, "check drive switch offline"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.arguments).run();
    EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments.join(' ').toStdString() << result.standardError.toStdString();
    EXPECT_TRUE(traceText().contains(c.traceLine)) << c.traceLine;
  }
  // No full check has run on this machine yet, so the simulated one asks for it.
  const QSettings store(home_.configDir() + "/Lumo Studio/LumoDetector.conf", QSettings::IniFormat);
  EXPECT_EQ(store.value("need_recheck").toString(), "1");
  EXPECT_TRUE(QFile::exists(home_.configDir() + "/EnvDetectSimulate.json"));
  EXPECT_FALSE(mutexHeld(kBackgroundMutex)) << "released with the process";
}

TEST_F(EntryTest, ARuntimeFolderThatIsNotPrivateBlocksNoWindow) {
  switchOnTheDetector();
  // Someone else's lock in a runtime folder that is not ours alone: the window refuses the
  // folder, says why and runs without a guard rather than not at all.
  auto planted = platform::current().processes().createNamedMutex(kWindowMutex);
  ASSERT_EQ(planted.status, platform::CreateMutexResult::Status::Created);
  const QString runtime = home_.folder("runtime");
  ASSERT_EQ(chmod(qPrintable(runtime), 0777), 0);
  RunningProgram window(run({}));
  EXPECT_FALSE(window.waitForExit(1500)) << window.standardError().toStdString();
  EXPECT_TRUE(window.standardError().contains(
      ("[ov_detect]: running without a guard: runtime folder " + runtime + " refused").toUtf8()));
}

TEST_F(EntryTest, ComFailuresEndWithMinusOneBeforeAnythingStarts) {
  const struct {
    const char* com;
    const char* message;
  } cases[] = {
      {R"({"initialize_hresult": -2147467259})", "[ov_detect]: init COM failed with err_code:-2147467259"},
      {R"({"security_hresult": -2147417831})", "[ov_detect]: init COM security failed with err_code:-2147417831"},
  };
  for (const auto& c : cases) {
    const QString profile = home_.path() + "/com.json";
    lumo::testkit::writeFile(profile, QByteArray(R"({"name": "com", "os": {}, "com": )") + c.com + "}");
    for (const QStringList& arguments : {QStringList{}, QStringList{"-check_display_drive", "INTEL"}}) {
      const auto result = run(arguments, profile).run();
      EXPECT_EQ(result.exitCode, kMinusOne);
      EXPECT_TRUE(result.standardError.contains(c.message)) << result.standardError.toStdString();
    }
  }
  EXPECT_TRUE(lumo::testkit::traceFiles(home_.logDir()).isEmpty()) << "no trace before COM";
  EXPECT_FALSE(mutexHeld(kWindowMutex));
}

TEST_F(EntryTest, TheIntelProbeNeedsADeviceId) {
  const auto result = run({"-check_intel_discrete_card"}).run();
  EXPECT_EQ(result.exitCode, kMinusOne);
  EXPECT_TRUE(result.standardError.contains("args count error")) << result.standardError.toStdString();
  EXPECT_TRUE(lumo::testkit::traceFiles(home_.logDir()).isEmpty()) << "probe modes write no trace file";
}

}  // namespace
