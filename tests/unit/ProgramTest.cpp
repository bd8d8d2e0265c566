/*
 * Runs the built program as a separate process in a temporary home and checks what it leaves there
 * and on standard error. backgroundRun sets up the driver-check mode, which exits by itself with
 * code 1. Most runs add a machine profile so that the clock, and with it the trace file name, is
 * fixed. The tests cover the trace file's layout and log cleaning at start, two runs in one
 * second, refusal of broken or foreign profiles with exit code 2 before any log is written, a log
 * folder that cannot be made, and running with no profile.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <chrono>
#include <filesystem>

#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

using lumo::testkit::ProgramRun;
using lumo::testkit::TempHome;

namespace {

// Returns the file's lines, dropping the empty entry that split leaves after a final newline.
QStringList lines(const QString& path) {
  QStringList all = QString::fromUtf8(lumo::testkit::readFile(path)).split('\n');
  if (!all.isEmpty() && all.last().isEmpty()) all.removeLast();
  return all;
}

// Writes a small file and sets its modification time to the given Unix second, so the log cleaner
// sees it as that old.
void touchAged(const QString& path, std::int64_t epochSeconds) {
  lumo::testkit::writeFile(path, "old");
  // from_sys turns the system-clock second into the file clock that last_write_time expects.
  std::filesystem::last_write_time(
      path.toStdString(), std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{epochSeconds}}));
}

// The driver check runs in the background, takes no lock and ends by itself (code 1: no update).
ProgramRun backgroundRun(const TempHome& home) {
  ProgramRun run;
  run.home = home.path();
  run.arguments = {"-check_display_drive", "NVIDIA"};
  // The offscreen Qt platform lets the run go ahead without a display.
  run.environment["QT_QPA_PLATFORM"] = "offscreen";
  return run;
}

// Seconds in one day, used to age files relative to the real time now.
constexpr std::int64_t kDay = 86400;

TEST(Program, WritesItsTraceFileOnAMachineProfile) {
  TempHome home;
  QDir().mkpath(home.logDir());
  // File times are real, while healthy-desktop's clock says 2024-03-04: the
  // cleaner must age files against real time, not the profile's.
  const std::int64_t realNow =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Ages are measured from real time. The test expects the Qt log aged four days to be removed,
  // the trace file aged four days to stay, and the trace file aged eleven days to be removed.
  touchAged(home.logDir() + "/Qt_old.log", realNow - 4 * kDay);
  touchAged(home.logDir() + "/LumoDetector_2024-02-29T09-00-00.log", realNow - 4 * kDay);
  touchAged(home.logDir() + "/LumoDetector_2024-02-22T09-00-00.log", realNow - 11 * kDay);

  ProgramRun run = backgroundRun(home);
  run.profile = lumo::testkit::machineProfile("healthy-desktop");
  const auto result = run.run();
  ASSERT_TRUE(result.started);
  // Code 1 is the driver check's normal "no update" end; the standard error is printed when it
  // differs.
  EXPECT_EQ(result.exitCode, 1) << result.standardError.toStdString();

  // The trace file is named after the profile clock's start time, 09:05:07 on 2024-03-04, not the
  // real time.
  const QString logFile = home.logDir() + "/LumoDetector_2024-03-04T09-05-07.log";
  ASSERT_TRUE(QFile::exists(logFile)) << QDir(home.logDir()).entryList().join(", ").toStdString();

  const QStringList file = lines(logFile);
  ASSERT_GE(file.size(), 5);
  EXPECT_EQ(file[0], "Build info: LumoDetector 1.0.0 build 1001 (release)");
  // Only the tens digit of the seconds is fixed, so the check still holds if the clock has moved
  // on a few seconds since start.
  EXPECT_TRUE(file[1].startsWith("Local Date: 2024/03/04 Local Time: 09:05:0")) << file[1].toStdString();
  EXPECT_EQ(file[2], "");
  // The start line carries the time with milliseconds, a five-digit field, a number, the COMMON
  // category and the source file and function. The digits are left open so that any run matches.
  const QRegularExpression start(R"(^INFO      : \(09:05:0\d:\d{3} \|\d{5}\) \d+ +COMMON     )"
                                 R"(\(BackgroundMode\.cpp:\d+,app::runBackgroundMode\) )"
                                 R"(background mode, first argument:-check_display_drive$)");
  // The text catalogue's start-up lines may come before it.
  EXPECT_TRUE(std::any_of(file.begin() + 3, file.end(), [&](const QString& line) { return start.match(line).hasMatch(); }))
      << file.join('\n').toStdString();
  // The environment report takes its values from the healthy-desktop profile, not from this
  // computer.
  EXPECT_TRUE(file.join('\n').contains("app::logEnvironmentReport) os: Windows 10.0.19045 Pro"));
  EXPECT_TRUE(file.join('\n').contains("app::logEnvironmentReport) disk C:\\: free to caller 204800 MB"));

  // The cleaner ran at start.
  EXPECT_FALSE(QFile::exists(home.logDir() + "/Qt_old.log"));
  // This trace file was aged four days, as the Qt log was, and is expected to survive the
  // cleaning.
  EXPECT_TRUE(QFile::exists(home.logDir() + "/LumoDetector_2024-02-29T09-00-00.log"));
  EXPECT_FALSE(QFile::exists(home.logDir() + "/LumoDetector_2024-02-22T09-00-00.log"));
}

// Both runs start at the profile's 09:05:07, so both pick the same file name and must append
// rather than overwrite.
TEST(Program, TwoRunsInTheSameSecondShareOneFileWithoutLosingLines) {
  TempHome home;
  ProgramRun run = backgroundRun(home);
  run.profile = lumo::testkit::machineProfile("healthy-desktop");  // both start at 09:05:07
  // The same ProgramRun is run twice, so both runs get the same home, arguments and profile.
  ASSERT_EQ(run.run().exitCode, 1);
  ASSERT_EQ(run.run().exitCode, 1);
  const QStringList files = lumo::testkit::traceFiles(home.logDir());
  // Exactly one trace file shows that the second run reused the first run's file.
  ASSERT_EQ(files.size(), 1);
  const QString text = QString::fromUtf8(lumo::testkit::readFile(home.logDir() + "/" + files[0]));
  EXPECT_EQ(text.count("background mode, first argument:-check_display_drive"), 2);
  EXPECT_EQ(text.count("Build info: "), 2);
}

// Each broken profile must end the run with code 2 and one message before the program writes any
// log.
TEST(Program, RefusesABrokenProfileBeforeDoingAnything) {
  TempHome home;
  const QString bad = home.path() + "/bad.json";
  const struct {
    QByteArray contents;  // empty: the file does not exist
    const char* message;
  } cases[] = {
      {"", ": cannot be read"},
      {"{\"name\": \"x\", \"os\": {", ": not valid JSON"},
      {R"({"name": "x", "os": {"build": "19045"}})", ": field /os/build: must be a non-negative integer, found a string"},
      {R"({"name": "x", "os": {}, "screens": []})", ": field /screens: is not a known field"},
  };
  for (const auto& c : cases) {
    QFile::remove(bad);
    // For the empty case the file was just removed and not written again, so the run points at a
    // path that does not exist.
    if (!c.contents.isEmpty()) lumo::testkit::writeFile(bad, c.contents);
    ProgramRun run = backgroundRun(home);
    run.profile = bad;
    const auto result = run.run();
    // Code 2 is the refusal, as opposed to code 1 from a driver check that did run.
    EXPECT_EQ(result.exitCode, 2) << c.message;
    const QString expected = "machine profile " + bad + c.message;
    EXPECT_TRUE(QString::fromUtf8(result.standardError).startsWith(expected)) << result.standardError.toStdString();
    // Exactly one newline means the refusal is the only line written to standard error.
    EXPECT_EQ(result.standardError.count('\n'), 1) << "one message";
    // An empty log folder shows the refusal came before the trace file was opened.
    EXPECT_TRUE(QDir(home.logDir()).isEmpty()) << "nothing may start on a half-loaded machine";
  }
}

// Run as root for a user (sudo), the profile comes from that user's environment: one that
// another user could have put there is refused before anything runs on it.
TEST(Program, RunAsRootForAUserTakesOnlyAProfileNoOtherUserControls) {
  // Changing a file's owner to another user needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "making files of other users needs root";
  TempHome home;
  const QString profile = home.path() + "/planted.json";
  ASSERT_TRUE(QFile::copy(lumo::testkit::machineProfile("healthy-desktop"), profile));
  // The first case gives the profile to a user other than the one named by SUDO_UID and expects
  // refusal. The second gives it to that user and expects a normal run.
  const struct {
    unsigned owner;
    int exitCode;
  } cases[] = {{4343, 2}, {4242, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    // Owner and group are both set to the case's owner.
    ASSERT_EQ(::chown(QFile::encodeName(profile).constData(), c.owner, c.owner), 0);
    ProgramRun run = backgroundRun(home);
    run.profile = profile;
    // These variables make the run look like one started with sudo for user 4242.
    run.environment["SUDO_UID"] = "4242";
    run.environment["SUDO_GID"] = "4242";
    const auto result = run.run();
    EXPECT_EQ(result.exitCode, c.exitCode) << result.standardError.toStdString();
    // Only the refused case checks the exact message and the empty log folder; the accepted case
    // ends at its exit code.
    if (c.exitCode != 2) continue;
    EXPECT_EQ(QString::fromUtf8(result.standardError),
              "LUMO_MACHINE_PROFILE=" + profile + " refused: running as root for user 4242, " + profile +
                  " belongs to user 4343; nothing is taken from it\n");
    EXPECT_TRUE(QDir(home.logDir()).isEmpty()) << "nothing may start on a refused machine";
  }
}

// A plain file stands where the home folder should be, so the log folder beneath it cannot be
// created.
TEST(Program, RunsOnWithoutAFileWhenTheLogFolderCannotBeMade) {
  TempHome home;
  lumo::testkit::writeFile(home.path() + "/blocker", "a file where the per-user root should be");
  ProgramRun run = backgroundRun(home);
  // The home points at the blocking file itself, not at the temporary folder.
  run.home = home.path() + "/blocker";
  run.profile = lumo::testkit::machineProfile("healthy-desktop");
  const auto result = run.run();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 1) << result.standardError.toStdString();
  // The program reports on standard error that the trace file cannot be opened and still finishes
  // the check with code 1.
  EXPECT_TRUE(result.standardError.contains("cannot be opened")) << result.standardError.toStdString();
}

// With the profile variable set empty, the run uses the real host, and the trace file must say so.
TEST(Program, RunsOnTheHostWithoutAProfile) {
  TempHome home;
  ProgramRun run = backgroundRun(home);
  // An empty value overrides any profile the test environment might otherwise pass on.
  run.environment["LUMO_MACHINE_PROFILE"] = "";
  const auto result = run.run();
  EXPECT_EQ(result.exitCode, 1) << result.standardError.toStdString();
  const QStringList files = lumo::testkit::traceFiles(home.logDir());
  ASSERT_EQ(files.size(), 1);
  EXPECT_TRUE(lumo::testkit::readFile(home.logDir() + "/" + files[0]).contains("machine: host"));
}

}  // namespace
