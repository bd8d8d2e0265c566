#include <gtest/gtest.h>

#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/SystemInfo.h"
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
}

INSTANTIATE_TEST_SUITE_P(Backends, PlatformContract, ::testing::Values("host", "healthy-desktop", "win7-office"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
