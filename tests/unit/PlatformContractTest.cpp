#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/SystemInfo.h"
#include "platform/host/HostFileSystem.h"
#include "platform/host/HostPlatform.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "tests/kit/ProgramRun.h"

// What every backend must answer alike, whichever machine it describes.

namespace {

std::unique_ptr<platform::Platform> makeBackend(const std::string& which) {
  if (which == "host") return std::make_unique<platform::host::HostPlatform>();
  auto loaded = platform::loadMachineProfile(lumo::testkit::machineProfile(QString::fromStdString(which)).toStdString());
  if (!loaded.ok) throw std::runtime_error(loaded.error);
  return std::make_unique<platform::profile::ProfilePlatform>(std::move(loaded.profile));
}

class PlatformContract : public ::testing::TestWithParam<std::string> {};

TEST_P(PlatformContract, ClockIsConsistent) {
  auto backend = makeBackend(GetParam());
  platform::IClock& clock = backend->clock();
  const auto t = clock.localNow();
  EXPECT_GE(t.year, 1970);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour < 24 && t.minute < 60 && t.second < 60 && t.millisecond < 1000);
  const auto first = clock.tickMs();
  EXPECT_LE(first, clock.tickMs());
  const auto epoch = clock.epochSeconds();
  EXPECT_LE(epoch, clock.epochSeconds());
}

TEST_P(PlatformContract, SystemAndDisksAnswer) {
  auto backend = makeBackend(GetParam());
  const auto os = backend->system().osVersion();
  EXPECT_FALSE(os.text.empty());
  EXPECT_TRUE(QFileInfo(QString::fromStdString(backend->system().executablePath())).isExecutable());
  EXPECT_FALSE(backend->fileSystem().systemDirectory().empty());
  const auto roots = backend->fileSystem().diskRoots();
  ASSERT_FALSE(roots.empty());
  const auto space = backend->fileSystem().diskSpace(roots.front());
  ASSERT_TRUE(space.ok) << space.errorCode;
  EXPECT_LE(space.freeBytes, space.totalBytes);
  EXPECT_LE(space.freeBytesToCaller, space.freeBytes);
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
  for (const auto& [name, target] : {std::pair{"sdb", "../../devices/usb/block/sdb"},
                                     std::pair{"sdb1", "../../devices/usb/block/sdb/sdb1"},
                                     std::pair{"sda2", "../../devices/sata/block/sda/sda2"}})
    ASSERT_TRUE(QFile::link(target, root + "/class/block/" + name));

  using platform::DriveType;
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
  for (const auto& c : cases)
    EXPECT_EQ(platform::host::mountDriveType(c.type, c.device, root.toStdString()), c.expected)
        << c.type << " " << c.device;
}

INSTANTIATE_TEST_SUITE_P(Backends, PlatformContract, ::testing::Values("host", "healthy-desktop", "win7-office"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
