/*
 * Tests DriverCacheMgr against TableDisks, a fake IFileSystem built from a list of disks and a
 * system directory, and against real temporary folders. CheckDiskSpace returns a bit set of
 * kInstallSpaceEnough and kDownloadSpaceEnough; the tables fix its thresholds for sizes of 5 and
 * 3. The other tests cover the old-package name filter, the path_list record that is rewritten
 * when unreadable, and CleanCache. CleanCache deletes matching packages only inside the download
 * folder and keeps partial downloads that were touched recently.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <map>
#include <string>
#include <vector>

#include "drivercheck/DriverCacheMgr.h"
#include "platform/FileSystem.h"
#include "tests/kit/TempHome.h"

// Free-space decision over a table of disks, the cache record and the old-package cleaner.

namespace {

// Binary units, so "8 GB + 1 MB" in the tables is one mebibyte above eight gibibytes.
constexpr std::uint64_t kGB = 1024ull * 1024 * 1024;
constexpr std::uint64_t kMB = 1024ull * 1024;

class TableDisks final : public platform::IFileSystem {
 public:
  struct Disk {
    std::string root;
    std::uint64_t freeToCaller = 0;
    bool failing = false;
    platform::DriveType type = platform::DriveType::Fixed;
  };
  TableDisks(std::vector<Disk> disks, std::string system) : disks_(std::move(disks)), system_(std::move(system)) {}
  std::vector<std::string> diskRoots() override {
    std::vector<std::string> roots;
    for (const auto& d : disks_) roots.push_back(d.root);
    return roots;
  }
  // A root not in the table answers NoRootDir, one of the kinds that do not count.
  platform::DriveType driveType(const std::string& root) override {
    for (const auto& d : disks_)
      if (d.root == root) return d.type;
    return platform::DriveType::NoRootDir;
  }
  // A listed disk reports its free space with a fixed 100 GB total; a failing or unknown root
  // gives a failed answer with every size zero.
  platform::DiskSpace diskSpace(const std::string& root) override {
    for (const auto& d : disks_)
      if (d.root == root) {
        if (d.failing) return {false, 21, 0, 0, 0};
        return {true, 0, d.freeToCaller, 100 * kGB, d.freeToCaller};
      }
    return {false, 3, 0, 0, 0};
  }
  std::string systemDirectory() override { return system_; }

 private:
  std::vector<Disk> disks_;
  std::string system_;
};

TEST(DriverCache, CheckDiskSpaceTable) {
  using D = TableDisks::Disk;
  struct Case {
    const char* name;
    std::vector<D> disks;
    std::string system;
    int expected;
  };
  const int both = DriverCacheMgr::kInstallSpaceEnough | DriverCacheMgr::kDownloadSpaceEnough;
  // With sizes 5 and 3, installing needs more than 3 GB free on the system disk, and both bits
  // need more than 8 GB there, so exactly 3 or 8 GB falls short. A download can go to any other
  // counted disk with more than 5 GB. The system letter is matched regardless of case, and an
  // empty system folder means C:.
  const Case cases[] = {
      {"only C:, 8 GB + 1 MB", {{"C:\\", 8 * kGB + kMB}}, "C:\\Windows", both},
      {"only C:, exactly 8 GB", {{"C:\\", 8 * kGB}}, "C:\\Windows", DriverCacheMgr::kInstallSpaceEnough},
      {"only C:, 3 GB + 1 MB", {{"C:\\", 3 * kGB + kMB}}, "C:\\Windows", DriverCacheMgr::kInstallSpaceEnough},
      {"only C:, exactly 3 GB", {{"C:\\", 3 * kGB}}, "C:\\Windows", 0},
      {"C: almost full, D: 6 GB", {{"C:\\", 100 * kMB}, {"D:\\", 6 * kGB}}, "C:\\Windows",
       DriverCacheMgr::kDownloadSpaceEnough},
      {"system letter in lower case", {{"C:\\", 9 * kGB}}, "c:\\windows", both},
      {"system on D:", {{"C:\\", 9 * kGB}, {"D:\\", 1 * kGB}}, "D:\\Windows", DriverCacheMgr::kDownloadSpaceEnough},
      {"no system folder answer: C: assumed", {{"C:\\", 9 * kGB}}, "", both},
      {"a failing disk is skipped", {{"C:\\", 4 * kGB}, {"E:\\", 0, true}}, "C:\\Windows",
       DriverCacheMgr::kInstallSpaceEnough},
      {"no disks", {}, "C:\\Windows", 0},
      {"mount points", {{"/", 4 * kGB}, {"/data", 6 * kGB}}, "/usr", both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableDisks disks(c.disks, c.system);
    DriverCacheMgr mgr(disks, "/nonexistent", "/nonexistent/driver_cache.json");
    // The first argument is the download size and the second the install size, judging by the D:
    // case: 6 GB on another disk is enough to download only.
    EXPECT_EQ(mgr.CheckDiskSpace(5, 3), c.expected);
  }
}

// Only fixed and remote drives count: a stick, a disc or a RAM disk may be gone
// (or empty) by the time the installer runs.
TEST(DriverCache, CheckDiskSpaceCountsOnlyFixedAndRemoteDrives) {
  using platform::DriveType;
  const int both = DriverCacheMgr::kInstallSpaceEnough | DriverCacheMgr::kDownloadSpaceEnough;
  const struct {
    DriveType type;
    bool counts;
  } kinds[] = {{DriveType::Unknown, false}, {DriveType::NoRootDir, false}, {DriveType::Removable, false},
               {DriveType::Fixed, true},    {DriveType::Remote, true},     {DriveType::CdRom, false},
               {DriveType::RamDisk, false}};
  // Each kind is tried twice: as the second drive, where only download space can change, and as
  // the system disk, where a kind that does not count yields 0.
  for (const auto& k : kinds) {
    SCOPED_TRACE(static_cast<int>(k.type));
    // C: has room to install only; the second drive has room for the download.
    TableDisks second({{"C:\\", 4 * kGB}, {"E:\\", 6 * kGB, false, k.type}}, "C:\\Windows");
    EXPECT_EQ(DriverCacheMgr(second, "/nonexistent", "/nonexistent/c.json").CheckDiskSpace(5, 3),
              DriverCacheMgr::kInstallSpaceEnough | (k.counts ? DriverCacheMgr::kDownloadSpaceEnough : 0));
    // The system disk itself of that kind.
    TableDisks system({{"C:\\", 9 * kGB, false, k.type}}, "C:\\Windows");
    EXPECT_EQ(DriverCacheMgr(system, "/nonexistent", "/nonexistent/c.json").CheckDiskSpace(5, 3), k.counts ? both : 0);
  }
}

TEST(DriverCache, OldPackageNames) {
  // Matching ignores case, as Driver_International.EXE and WHQL show; an exclude token such as
  // "amd-24" or "KEEP" found in the name keeps the file.
  const QStringList filter = {"whql", "international.exe", "amd", "", "15.36.5180"};
  struct Case {
    const char* name;
    QStringList exclude;
    bool old;
  };
  const Case cases[] = {
      {"Driver_International.EXE", {}, true},
      {"nvidia-WHQL-551.exe", {}, true},
      {"radeon-AMD-24.1.zip", {"amd-24"}, false},
      {"igfx_win_15.36.5180.exe", {}, true},
      {"readme.txt", {}, false},
      {"whql_keep.exe", {"", "KEEP"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(DriverCacheMgr::IsOldPackage(c.name, filter, c.exclude), c.old) << c.name;
}

// Returns an empty list when the file is missing or path_list is not an array, so a broken record
// and an empty one read the same.
QStringList recorded(const QString& cacheFile) {
  QFile f(cacheFile);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList out;
  for (const auto& v : QJsonDocument::fromJson(f.readAll()).object().value("path_list").toArray()) out << v.toString();
  return out;
}

// Paths are appended in order. Each broken form (text that is not JSON, a top-level array, a
// path_list that is not an array, a missing key) is replaced by a new record holding only the path
// just added.
TEST(DriverCache, CacheRecordIsRewrittenWholeWhenBroken) {
  QTemporaryDir dir;
  TableDisks disks({}, "C:\\Windows");
  const QString cache = dir.filePath("config/driver_cache.json");
  DriverCacheMgr mgr(disks, dir.filePath("downloads"), cache);
  mgr.AddCachePathItem("/a/one.exe");
  mgr.AddCachePathItem("/a/two.zip");
  EXPECT_EQ(recorded(cache), (QStringList{"/a/one.exe", "/a/two.zip"}));
  for (const QByteArray& broken : {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray(R"({"path_list": 3})"),
                                  QByteArray(R"({"other": []})")}) {
    lumo::testkit::writeFile(cache, broken);
    mgr.AddCachePathItem("/a/three.exe");
    EXPECT_EQ(recorded(cache), QStringList{"/a/three.exe"}) << broken.toStdString();
  }
}

TEST(DriverCache, CleanerNeverRemovesOutsideTheDownloadFolder) {
  QTemporaryDir root;
  const QString downloads = root.filePath("downloads");
  const QString outside = root.filePath("outside");
  ASSERT_TRUE(QDir().mkpath(downloads + "/amd_unpacked/sub"));
  ASSERT_TRUE(QDir().mkpath(outside));
  for (const QString& f : {downloads + "/driver_international.exe", downloads + "/keep.txt",
                           downloads + "/amd_unpacked/sub/setup.exe", outside + "/whql_driver.exe",
                           outside + "/radeon_target.txt"})
    lumo::testkit::writeFile(f, "x");
  // A link inside the folder whose name matches: the link may go, what it points at stays.
  ASSERT_TRUE(QFile::link(outside + "/radeon_target.txt", downloads + "/radeon_link"));

  TableDisks disks({}, "C:\\Windows");
  const QString cache = root.filePath("driver_cache.json");
  DriverCacheMgr mgr(disks, downloads, cache);
  mgr.AddCachePathItem(outside + "/whql_driver.exe");
  // Goes through ".." out of the download folder, so it must be treated as outside even though the
  // text begins with the download path.
  mgr.AddCachePathItem(downloads + "/../outside/whql_driver.exe");
  mgr.AddCachePathItem(downloads + "/driver_international.exe");
  // Matching names are removed from the download folder, including the amd_unpacked directory with
  // its contents. Recorded paths outside the folder stay on disk and stay in the record; the
  // removed package leaves the record.
  mgr.CleanCache();

  EXPECT_FALSE(QFileInfo::exists(downloads + "/driver_international.exe"));
  EXPECT_FALSE(QFileInfo::exists(downloads + "/amd_unpacked"));
  EXPECT_TRUE(QFileInfo::exists(downloads + "/keep.txt"));
  EXPECT_TRUE(QFileInfo::exists(outside + "/whql_driver.exe"));
  EXPECT_TRUE(QFileInfo::exists(outside + "/radeon_target.txt"));
  EXPECT_EQ(recorded(cache),
            (QStringList{outside + "/whql_driver.exe", downloads + "/../outside/whql_driver.exe"}));
}

// Writes a file last modified `ageDays` ago; a negative age writes nothing.
void writeAged(const QString& path, int ageDays) {
  // A negative age means the file is not created at all.
  if (ageDays < 0) return;
  lumo::testkit::writeFile(path, "x");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // Sets the modification time by hand, since the age check reads that time.
  ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addDays(-ageDays), QFileDevice::FileModificationTime));
}

// A pair is kept while its newer file is fresh: ages 1 and 30 keep both, and a fresh record alone
// is kept. At eight days or more both go, and a month-old partial with no record goes. The
// finished package is removed in every case.
TEST(DriverCache, CleanerKeepsPartialDownloadsWhileTheyMayResume) {
  // A resumable download leaves "<package>.part" and its record "<package>.part.json";
  // both carry the package's old-package tokens.
  struct Case {
    const char* name;
    int partialAgeDays;  // -1: absent
    int recordAgeDays;   // -1: absent
    bool kept;
  };
  const Case cases[] = {
      {"started today", 0, 0, true},
      {"resumed yesterday, started long ago", 1, 30, true},
      {"record alone, fresh", -1, 0, true},
      {"untouched for eight days", 8, 8, false},
      {"partial alone, untouched for a month", 30, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir root;
    const QString downloads = root.filePath("downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));
    const QString package = downloads + "/x-international-dch-whql.exe";
    writeAged(package + ".part", c.partialAgeDays);
    writeAged(package + ".part.json", c.recordAgeDays);
    lumo::testkit::writeFile(package, "a finished old package");  // never kept for its partial's sake

    TableDisks disks({}, "C:\\Windows");
    DriverCacheMgr(disks, downloads, root.filePath("driver_cache.json")).CleanCache();
    QStringList expected;
    // The expected listing holds only the kept partial files; the finished package never appears
    // in it.
    if (c.kept && c.partialAgeDays >= 0) expected << "x-international-dch-whql.exe.part";
    if (c.kept && c.recordAgeDays >= 0) expected << "x-international-dch-whql.exe.part.json";
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files, QDir::Name), expected);
  }
}

}  // namespace
