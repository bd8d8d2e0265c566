#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>

#include "platform/host/HostClock.h"
#include "platform/profile/ProfileClock.h"
#include "system_wrappers/LogCleaner.h"

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNow = 1709543107;

void makeFileAt(const QString& path, std::int64_t writtenSeconds) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();
  const auto when = std::chrono::sys_seconds{std::chrono::seconds{writtenSeconds}};
  std::filesystem::last_write_time(path.toStdString(), std::chrono::file_clock::from_sys(when));
}

void makeFile(const QString& path, std::int64_t ageSeconds) { makeFileAt(path, kNow - ageSeconds); }

TEST(LogCleaner, DeletesByAgeWithAShorterLimitForQtFiles) {
  QTemporaryDir dir;
  const struct {
    const char* name;
    std::int64_t age;
    bool deleted;
  } cases[] = {
      {"Qt_render.log", 4 * kDay, true},
      {"Qt_fresh.log", 2 * kDay, false},
      {"Qt_edge.log", 3 * kDay, false},  // exactly the limit stays
      {"LumoDetector_2024-02-29T10-00-00.log", 4 * kDay, false},
      {"LumoDetector_2024-02-20T10-00-00.log", 11 * kDay, true},
      {"LumoDetector_edge.log", 10 * kDay, false},
      {"qt_lowercase.log", 4 * kDay, false},  // only names beginning with "Qt"
      {"notes.txt", 12 * kDay, true},
      {"future.log", -5 * kDay, false},
  };
  for (const auto& c : cases) makeFile(dir.path() + "/" + c.name, c.age);
  ASSERT_TRUE(QDir(dir.path()).mkpath("sub"));
  makeFile(dir.path() + "/sub/old.log", 30 * kDay);

  const auto deleted = lumo::trace::cleanLogFolder(dir.path().toStdString(), kNow, {});
  for (const auto& c : cases) {
    EXPECT_EQ(!QFile::exists(dir.path() + "/" + c.name), c.deleted) << c.name;
    EXPECT_EQ(std::count(deleted.begin(), deleted.end(), c.name), c.deleted ? 1 : 0) << c.name;
  }
  EXPECT_TRUE(QFile::exists(dir.path() + "/sub/old.log")) << "only the log folder itself is cleaned";
}

// File times are real; a machine profile's clock may run years ahead of real
// time (fresh logs would go) or behind it (nothing would ever go).
TEST(LogCleaner, AgesFilesAgainstRealTimeWhateverTheMachineClockSays) {
  platform::host::HostClock host;
  platform::profile::ProfileClock past({2020, 1, 1, 0, 0, 0, 0}, 0);
  platform::profile::ProfileClock ahead({2035, 6, 1, 12, 0, 0, 0}, 840);
  const struct {
    const char* name;
    platform::IClock* clock;
  } clocks[] = {{"host", &host}, {"profile in the past", &past}, {"profile ahead", &ahead}};
  const struct {
    const char* name;
    std::int64_t age;
    bool deleted;
  } files[] = {
      {"LumoDetector_own.log", 0, false},       {"Qt_fresh.log", 60, false},
      {"LumoDetector_4days.log", 4 * kDay, false}, {"Qt_4days.log", 4 * kDay, true},
      {"LumoDetector_11days.log", 11 * kDay, true},
  };
  for (const auto& clock : clocks) {
    QTemporaryDir dir;
    const std::int64_t realNow =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (const auto& f : files) makeFileAt(dir.path() + "/" + f.name, realNow - f.age);
    lumo::trace::cleanLogFolder(dir.path().toStdString(), *clock.clock, {});
    for (const auto& f : files) EXPECT_EQ(!QFile::exists(dir.path() + "/" + f.name), f.deleted) << clock.name << ": " << f.name;
  }
}

TEST(LogCleaner, AMissingFolderIsNotAnError) {
  EXPECT_TRUE(lumo::trace::cleanLogFolder("/nonexistent/lumo/logs", kNow, {}).empty());
}

}  // namespace
