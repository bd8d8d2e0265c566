/*
 * Runs the same checks against the real host backend and two machine-profile backends, so that a
 * profile-driven platform answers clock, system, disk and file-sealing questions the way the host
 * does. makeBackend turns each test parameter into a backend, and every parameterised test builds
 * a fresh one for itself. A separate, unparameterised test hands host::mountDriveType a fabricated
 * sysfs tree instead of the machine's own. The sealing test checks that a sealed copy survives
 * every change to its source, refuses writes, and runs both directly and through the env-based
 * argument list the elevation path uses.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/Clock.h"
#include "platform/FileSealer.h"
#include "platform/FileSystem.h"
#include "platform/Processes.h"
#include "platform/SystemInfo.h"
#include "platform/host/HostFileSystem.h"
#include "platform/host/HostPlatform.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

// What every backend must answer alike, whichever machine it describes.

namespace {

// "host" gives the real machine; any other name is looked up as a machine profile through the test
// kit and loaded, and a profile that fails to load throws with the loader's error, failing the
// test that asked for it.
std::unique_ptr<platform::Platform> makeBackend(const std::string& which) {
  if (which == "host") return std::make_unique<platform::host::HostPlatform>();
  auto loaded = platform::loadMachineProfile(lumo::testkit::machineProfile(QString::fromStdString(which)).toStdString());
  if (!loaded.ok) throw std::runtime_error(loaded.error);
  return std::make_unique<platform::profile::ProfilePlatform>(std::move(loaded.profile));
}

// Parameterised by backend name; the values and the test-name rule come from
// INSTANTIATE_TEST_SUITE_P at the end of the file.
class PlatformContract : public ::testing::TestWithParam<std::string> {};

TEST_P(PlatformContract, ClockIsConsistent) {
  auto backend = makeBackend(GetParam());
  platform::IClock& clock = backend->clock();
  // The fields are only range-checked, so any plausible local time passes; a day up to 31 is
  // accepted in every month.
  const auto t = clock.localNow();
  EXPECT_GE(t.year, 1970);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour < 24 && t.minute < 60 && t.second < 60 && t.millisecond < 1000);
  // Two successive readings may not go backwards, for the tick counter and for epoch seconds
  // alike.
  const auto first = clock.tickMs();
  EXPECT_LE(first, clock.tickMs());
  const auto epoch = clock.epochSeconds();
  EXPECT_LE(epoch, clock.epochSeconds());
}

TEST_P(PlatformContract, SystemAndDisksAnswer) {
  auto backend = makeBackend(GetParam());
  const auto os = backend->system().osVersion();
  EXPECT_FALSE(os.text.empty());
  // The reported path must name a file this test may execute, so a profile backend has to report a
  // real program path as well.
  EXPECT_TRUE(QFileInfo(QString::fromStdString(backend->system().executablePath())).isExecutable());
  EXPECT_FALSE(backend->fileSystem().systemDirectory().empty());
  const auto roots = backend->fileSystem().diskRoots();
  ASSERT_FALSE(roots.empty());
  // Only the first root is measured: free space for the caller can be no more than free space,
  // which can be no more than the total.
  const auto space = backend->fileSystem().diskSpace(roots.front());
  ASSERT_TRUE(space.ok) << space.errorCode;
  EXPECT_LE(space.freeBytes, space.totalBytes);
  EXPECT_LE(space.freeBytesToCaller, space.freeBytes);
  // An unknown root must fail for diskSpace and come back as NoRootDir from driveType, while the
  // first real root must be a fixed disk on every backend.
  EXPECT_FALSE(backend->fileSystem().diskSpace("no such disk").ok);
  EXPECT_EQ(backend->fileSystem().driveType(roots.front()), platform::DriveType::Fixed);
  EXPECT_EQ(backend->fileSystem().driveType("no such disk"), platform::DriveType::NoRootDir);
}

// The host's drive kinds from the mount table's file system and device, with
// the disks' "removable" flags in a made-up sysfs.
TEST(HostFileSystem, DriveKindOfAMount) {
  QTemporaryDir sys;
  ASSERT_TRUE(sys.isValid());
  const QString root = sys.path();
  // Writes a file under the fake sysfs root after creating its parent folders; an ASSERT failing
  // inside this lambda returns only from the lambda, not from the test.
  const auto file = [&](const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(root + path).absolutePath());
    QFile f(root + path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  // A USB stick with one partition, and a fixed disk; sysfs links each block device to its folder.
  file("/devices/usb/block/sdb/removable", "1\n");
  file("/devices/usb/block/sdb/sdb1/partition", "1\n");
  file("/devices/sata/block/sda/removable", "0\n");
  file("/devices/sata/block/sda/sda2/partition", "2\n");
  QDir().mkpath(root + "/class/block");
  // class/block holds relative links into the devices tree, so a device name can be followed to
  // the folder holding its disk's removable flag; sda itself gets no link, only its partition
  // sda2.
  for (const auto& [name, target] : {std::pair{"sdb", "../../devices/usb/block/sdb"},
                                     std::pair{"sdb1", "../../devices/usb/block/sdb/sdb1"},
                                     std::pair{"sda2", "../../devices/sata/block/sda/sda2"}})
    ASSERT_TRUE(QFile::link(target, root + "/class/block/" + name));

  using platform::DriveType;
  // sdb1 appears twice, so for udf the file system type decides CdRom even on the removable disk;
  // a device missing from sysfs, and the overlay pseudo device, both count as Fixed.
  const struct {
    const char* type;
    const char* device;
    DriveType expected;
  } cases[] = {
      {"ext4", "/dev/sda2", DriveType::Fixed},
      {"vfat", "/dev/sdb1", DriveType::Removable},
      {"exfat", "/dev/sdb", DriveType::Removable},
      {"ext4", "/dev/nvme9n9p9", DriveType::Fixed},  // nothing in sysfs
      {"nfs4", "server:/export", DriveType::Remote},
      {"cifs", "//server/share", DriveType::Remote},
      {"fuse.sshfs", "me@server:", DriveType::Remote},
      {"tmpfs", "tmpfs", DriveType::RamDisk},
      {"ramfs", "none", DriveType::RamDisk},
      {"iso9660", "/dev/sr0", DriveType::CdRom},
      {"udf", "/dev/sdb1", DriveType::CdRom},
      {"overlay", "overlay", DriveType::Fixed},
  };
  // The fake root is passed as the sysfs location, so each result depends only on the tree built
  // above.
  for (const auto& c : cases)
    EXPECT_EQ(platform::host::mountDriveType(c.type, c.device, root.toStdString()), c.expected)
        << c.type << " " << c.device;
}

// What was checked is what runs: the sealed copy keeps the bytes it was made of whatever becomes
// of the file, takes no write from anyone, and starts as a program, also the way the elevation
// tool starts one (through env, with a cleared environment, in a working folder).
TEST_P(PlatformContract, ASealedCopyKeepsItsBytesRefusesWritesAndStarts) {
  auto backend = makeBackend(GetParam());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString source = dir.filePath("setup.exe");
  const QString ran = dir.filePath("ran");
  // Each script writes one word into the file named by its first argument, so which bytes actually
  // ran shows up in that file.
  const QByteArray original = "#!/bin/sh\necho original > \"$1\"\n";
  const QByteArray swapped = "#!/bin/sh\necho swapped > \"$1\"\n";
  lumo::testkit::writeFile(source, original);
  ASSERT_TRUE(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const platform::SealResult sealed = backend->fileSealer().seal(source.toStdString(), platform::SealUse::Start);
  ASSERT_EQ(sealed.status, platform::SealResult::Status::Sealed) << sealed.reason;
  // All later runs and reads go through the sealed copy's path, never through the source.
  const std::string path = sealed.file->path();
  const QString copy = QString::fromStdString(path);

  // Removes the ran file first so a stale result cannot pass, then returns what the program left
  // there, or a text saying it did not start or did not end within ten seconds, so a mismatch
  // shows in the failure message.
  const auto runs = [&](const std::string& program, const std::vector<std::string>& arguments) {
    QFile::remove(ran);
    platform::StartResult started = backend->processes().start(program, arguments);
    if (!started.process) return QByteArray("not started: ") + QByteArray::number(started.systemError);
    if (started.process->wait(10000) != platform::IChildProcess::Wait::Exited) return QByteArray("no end");
    return lumo::testkit::readFile(ran);
  };
  // The changes are applied in order and accumulate; removal comes last because the earlier
  // changes need the source to exist.
  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"as sealed", [] {}},
      {"the file rewritten in place",
       [&] {
         QFile file(source);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
         ASSERT_EQ(file.write(swapped), swapped.size());
       }},
      {"another file renamed over it",
       [&] {
         lumo::testkit::writeFile(source + ".new", swapped);
         // replaceFile puts a new file over the source name instead of writing into the old one,
         // and 0 is its success result here.
         ASSERT_EQ(platform::replaceFile((source + ".new").toStdString(), source.toStdString()), 0);
       }},
      {"the file removed", [&] { ASSERT_TRUE(QFile::remove(source)); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    change.change();
    EXPECT_EQ(lumo::testkit::readFile(copy), original);
    EXPECT_EQ(runs(path, {ran.toStdString()}), "original\n");
  }
  // env -i clears the environment as the elevation tool does, and elevatedArguments supplies the
  // rest: the sealed copy, the ran path as its argument and the working folder.
  std::vector<std::string> elevated{"-i"};
  for (const std::string& a : platform::host::elevatedArguments("/usr/bin/env", path, {ran.toStdString()},
                                                                dir.path().toStdString()))
    elevated.push_back(a);
  EXPECT_EQ(runs("/usr/bin/env", elevated), "original\n");

  // No write reaches it, whoever opens it and however.
  for (const int flags : {O_WRONLY, O_WRONLY | O_APPEND, O_RDWR}) {
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) continue;
    EXPECT_LT(::write(fd, "x", 1), 0) << flags;
    EXPECT_LT(::ftruncate(fd, 0), 0) << flags;
    ::close(fd);
  }
  // Truncation can happen at open time before any write is tried, so opening with O_TRUNC must
  // itself fail.
  EXPECT_LT(::open(path.c_str(), O_WRONLY | O_TRUNC), 0);
  EXPECT_EQ(lumo::testkit::readFile(copy), original);

  // Only a plain file that can be read is copied.
  const struct {
    const char* name;
    QString path;
    int error;
  } refused[] = {
      {"missing", dir.filePath("absent.exe"), ENOENT},
      {"a folder", dir.path(), EINVAL},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    const platform::SealResult failed = backend->fileSealer().seal(r.path.toStdString(), platform::SealUse::Read);
    EXPECT_EQ(failed.status, platform::SealResult::Status::Failed);
    EXPECT_FALSE(failed.file);
    EXPECT_EQ(failed.systemError, r.error);
    EXPECT_FALSE(failed.reason.empty());
  }
}

// Test names may not contain '-', so dashes become underscores, giving for example
// Backends/PlatformContract.ClockIsConsistent/healthy_desktop.
INSTANTIATE_TEST_SUITE_P(Backends, PlatformContract, ::testing::Values("host", "healthy-desktop", "win7-office"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
