// Reports how the process's start kind is seen before and after the
// application object exists, and one detector switch read from the settings
// cache in the configuration folder of LUMO_HOME.

#include <QCoreApplication>
#include <cstdio>

#include "platform/LumoConfig.h"
#include "settings/LumoDetectorSettings.h"
#include "settings/SettingsReaders.h"
#include "settings/SettingsService.h"

int main(int argc, char** argv) {
  const bool before = isStartedWithoutArguments();
  QCoreApplication app(argc, argv);
  const bool after = isStartedWithoutArguments();
  settings::initSettings({LumoConfig::path::getConfigPath().toStdString()});
  const bool nvSwitch = LumoDetectorSettings::instance().GetNvSettingDetectorSwitch();
  std::printf("before=%d after=%d nv=%d\n", before, after, nvSwitch);
  return 0;
}
