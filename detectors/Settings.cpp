#include "detectors/Settings.h"

#include "platform/LumoConfig.h"

// Qt's default store would be the registry on Windows and ~/.config on Linux,
// outside LUMO_HOME; keeping Qt's "<organisation>/<application>.conf" layout
// under the configuration folder isolates it with every other per-user file.
QString Settings::filePath() {
  return LumoConfig::path::getConfigPath() + "/" + QString::fromUtf8(LumoConfig::product::ORGANIZATIONNAME) + "/" +
         QString::fromUtf8(LumoConfig::product::NAME) + ".conf";
}

Settings::Settings(const QStringList& groups, QObject* parent) : QSettings(filePath(), QSettings::IniFormat, parent) {
  for (const QString& group : groups) beginGroup(group);
}
