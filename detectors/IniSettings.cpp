#include "detectors/IniSettings.h"

#include <QDir>

#include "platform/LumoConfig.h"
#include "system_wrappers/TraceLog.h"

IniSettings::IniSettings(const QString& fileName, QObject* parent)
    : QSettings(filePath(fileName), QSettings::IniFormat, parent) {}

QString IniSettings::filePath(const QString& fileName) {
  return filePath(fileName, LumoConfig::path::getConfigPath());
}

QString IniSettings::filePath(const QString& fileName, const QString& configFolder) {
  return configFolder.isEmpty() ? QString() : QDir(configFolder).absoluteFilePath(fileName);
}

bool syncSettings(QSettings& settings) {
  settings.sync();
  // A file that does not parse still gets written; only a failed write counts.
  if (settings.status() != QSettings::AccessError) return true;
  const QByteArray path = settings.fileName().toUtf8();
  LUMO_WARN("write %s fail", path.constData());
  return false;
}
