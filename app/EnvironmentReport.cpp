#include "app/EnvironmentReport.h"

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "system_wrappers/TraceLog.h"

namespace app {

void logEnvironmentReport() {
  platform::Platform& machine = platform::current();

  const std::string backend = platform::backendDescription();
  LUMO_INFO("machine: %s", backend.c_str());

  const platform::OsVersion os = machine.system().osVersion();
  LUMO_INFO("os: %s is_windows:%d version:%u.%u.%u", os.text.c_str(), os.isWindows ? 1 : 0, os.major, os.minor,
            os.build);

  const platform::LocalTime now = machine.clock().localNow();
  LUMO_INFO("local time: %04d-%02d-%02d %02d:%02d:%02d", now.year, now.month, now.day, now.hour, now.minute,
            now.second);

  const std::string appDir = LumoConfig::path::getAppDirPath().toStdString();
  LUMO_INFO("application folder: %s", appDir.c_str());

  const struct {
    const char* name;
    QString path;
  } folders[] = {{"configuration", LumoConfig::path::getConfigPath()},
                 {"logs", LumoConfig::path::getLogPath()},
                 {"downloads", LumoConfig::path::getTempDownloadDir()},
                 {"tracking", LumoConfig::path::getTrackingDir()},
                 {"translations", LumoConfig::path::getI18nPoPath()}};
  for (const auto& folder : folders) {
    const QByteArray path = folder.path.toUtf8();
    LUMO_INFO("%s folder: %s", folder.name, path.constData());
  }

  LUMO_INFO("settings service: %s", LumoConfig::host::SETTINGS_URL().c_str());
  LUMO_INFO("telemetry: %s second endpoint: %s", LumoConfig::host::BURIED_POINT_POST().c_str(),
            LumoConfig::host::BURIED_POINT_POST_ET().c_str());
  LUMO_INFO("package storage: %s", LumoConfig::host::PACKAGE_STORAGE_DOMAIN().c_str());

  const std::string systemDirectory = machine.fileSystem().systemDirectory();
  for (const std::string& root : machine.fileSystem().diskRoots()) {
    const platform::DiskSpace space = machine.fileSystem().diskSpace(root);
    if (!space.ok) {
      LUMO_WARN("disk %s: error code %d", root.c_str(), space.errorCode);
      continue;
    }
    LUMO_INFO("disk %s: free to caller %llu MB of %llu MB%s", root.c_str(),
              static_cast<unsigned long long>(space.freeBytesToCaller >> 20),
              static_cast<unsigned long long>(space.totalBytes >> 20),
              systemDirectory.rfind(root, 0) == 0 ? " (system disk)" : "");
  }
}

}  // namespace app
