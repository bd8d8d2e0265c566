#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <ctime>
#include <nlohmann/json.hpp>

#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

// Temporary files that writers killed mid-write left behind, through the real
// program's start: ours, old enough, in our folders go; everything else stays.

namespace {

using lumo::testkit::ProgramRun;
using lumo::testkit::TempHome;

constexpr int kHour = 3600;

// A plain file, or a folder when the name ends in "/", last written `ageSeconds` ago.
void makeEntry(const QString& path, int ageSeconds) {
  if (path.endsWith('/')) ASSERT_TRUE(QDir().mkpath(path));
  else lumo::testkit::writeFile(path, "x");
  const timespec when{static_cast<time_t>(std::time(nullptr) - ageSeconds), 0};
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

TEST(StaleTemporaryFiles, StartRemovesOursWhenOldAndNothingElse) {
  const struct {
    const char* path;  // under the home
    int age;
    bool removed;
  } entries[] = {
      // What our writers leave: QSaveFile and QSettings, the backup copy, mkstemp.
      {"config/EnvDetect.json.AbCdEf", 2 * kHour, true},
      {"config/globalSetting.QwErTy", 2 * kHour, true},
      {"config/settings_cache.json.ZxCvBn", 2 * kHour, true},
      {"config/lumosdk_detect_backup.ini.tmp-9f3a0c2d4e5b6a71", 2 * kHour, true},
      {"config/lumosdk_detect_backup.ini.tmp-9f3a.XyZ123", 2 * kHour, true},
      {"config/Lumo Studio/LumoDetector.conf.MnBvCx", 2 * kHour, true},
      {"downloads/gpu_bug_list.json.PoIuYt", 2 * kHour, true},
      {"downloads/551.61.exe.part.json.LkJhGf", 2 * kHour, true},
      {"state/pc.state.json.a1B2c3", 2 * kHour, true},
      // A writer at work in another process.
      {"config/EnvDetect.json.GhIjKl", 60, false},
      {"config/EnvDetect.json.tmp-77", 60, false},
      // The host's own files in its folder, and look-alikes.
      {"config/hostSettings.ini.AbCdEf", 2 * kHour, false},
      {"config/EnvDetect.json.AbCd", 2 * kHour, false},
      {"config/EnvDetect.json.tmp-XYZ", 2 * kHour, false},
      {"config/EnvDetect.json", 2 * kHour, false},
      {"config/EnvDetect.json.FoLdEr/", 2 * kHour, false},
      {"downloads/551.61.exe.part", 2 * kHour, false},  // a download to resume
      {"state/other.state.json.a1B2c3", 2 * kHour, false},
      // Outside our folders.
      {"config/old/EnvDetect.json.AbCdEf", 2 * kHour, false},
      {"elsewhere/EnvDetect.json.AbCdEf", 2 * kHour, false},
  };
  const struct {
    const char* mode;
    QStringList arguments;
  } modes[] = {{"background", {"-check_display_drive", "NVIDIA"}}, {"window", {"-by_user"}}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    TempHome home;
    for (const auto& e : entries) makeEntry(home.folder(e.path), e.age);
    // A link is never taken for what it points to, however old that is.
    ASSERT_TRUE(
        QFile::link(home.folder("elsewhere/EnvDetect.json.AbCdEf"), home.folder("config/EnvDetect.json.LiNkEd")));

    nlohmann::json profile =
        nlohmann::json::parse(lumo::testkit::readFile(lumo::testkit::machineProfile("healthy-desktop")).toStdString());
    profile["state_file"] = home.folder("state/pc.state.json").toStdString();
    lumo::testkit::writeFile(home.folder("machine.json"), QByteArray::fromStdString(profile.dump()));

    ProgramRun run;
    run.home = home.path();
    run.profile = home.folder("machine.json");
    run.arguments = m.arguments;
    run.environment["QT_QPA_PLATFORM"] = "offscreen";
    run.environment["LUMO_TELEMETRY_URL"] = "http://127.0.0.1:9/events";
    run.environment["LUMO_SETTINGS_URL"] = "http://127.0.0.1:9/settings";
    const auto result = run.run();
    ASSERT_FALSE(result.timedOut);
    EXPECT_FALSE(result.crashed) << result.standardError.toStdString();

    const QString marker = QStringLiteral("removed stale temporary file ");
    QStringList removed;  // the paths the trace names
    for (const QString& f : lumo::testkit::traceFiles(home.logDir())) {
      for (const QString& line : QString::fromUtf8(lumo::testkit::readFile(home.logDir() + "/" + f)).split('\n')) {
        const qsizetype at = line.indexOf(marker);
        if (at >= 0) removed << line.mid(at + marker.size()).trimmed();
      }
    }
    for (const auto& e : entries) {
      const QFileInfo entry(home.folder(e.path));
      EXPECT_EQ(!entry.exists(), e.removed) << e.path;
      EXPECT_EQ(removed.count(entry.absoluteFilePath()), e.removed ? 1 : 0) << e.path;
    }
    EXPECT_TRUE(QFileInfo(home.folder("config/EnvDetect.json.LiNkEd")).isSymLink());
  }
}

}  // namespace
