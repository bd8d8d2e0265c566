#include "app/TemporaryFiles.h"

#include <QFileInfo>
#include <string>
#include <vector>

#include "detectors/ConfigFiles.h"
#include "detectors/Settings.h"
#include "drivercheck/DriverCacheMgr.h"
#include "drivercheck/GpuBugListCache.h"
#include "platform/Clock.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "settings/DeviceRegistration.h"
#include "settings/SettingsService.h"
#include "system_wrappers/StaleTempSweep.h"

namespace app {

void sweepStaleTemporaryFiles() {
  StaleTempSweep sweep;
  // The host's configuration folder is shared with the host: only the files we write there.
  const std::vector<std::string> configFiles = {
      config_files::kLumoSdk,
      config_files::kLumoSdkBackup,
      config_files::kGlobalSetting,
      config_files::kCommonSetting,
      config_files::kEnvDetect,
      config_files::kEnvDetectSimulate,
      settings::kCacheFileName,
      settings::kDeviceRegisterFileName,
      GpuBugListCache::kFileName,
      QFileInfo(DriverCacheMgr().cacheFilePath()).fileName().toStdString(),
  };
  sweep.add(LumoConfig::path::getConfigPath().toStdString(), configFiles);
  const QFileInfo store(Settings::filePath());
  sweep.add(store.absolutePath().toStdString(), {store.fileName().toStdString()});
  // Ours alone: packages, their download records and the bug list, named after their addresses.
  sweep.add(LumoConfig::path::getTempDownloadDir().toStdString());
  // A machine profile keeps its state file wherever it names: only that file's temporaries.
  const std::string state = platform::machineStateFile();
  if (!state.empty()) {
    const QFileInfo stateFile(QString::fromStdString(state));
    sweep.add(stateFile.absolutePath().toStdString(), {stateFile.fileName().toStdString()});
  }
  sweep.run(platform::current().clock());
}

}  // namespace app
