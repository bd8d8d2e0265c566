#include "detectors/Settings.h"

#include <mutex>

#include "platform/ElevatedEnvironment.h"
#include "platform/LumoConfig.h"

namespace {

// Qt's own per-user store of the organisation and application names (the
// registry on Windows, the user's configuration folder here), where the host,
// the installer and telemetry read it too. Only a LUMO_HOME moves it, with
// every other per-user file; setPath must come before the first store opens.
QSettings::Format placedStoreFormat() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!platform::trustedEnvironmentPath("LUMO_HOME").empty()) {
      QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, LumoConfig::path::getConfigPath());
    }
  });
  return QSettings::NativeFormat;
}

}  // namespace

QString Settings::filePath() { return Settings().fileName(); }

Settings::Settings(const QStringList& groups, QObject* parent)
    : QSettings(placedStoreFormat(), QSettings::UserScope,
                QString::fromUtf8(LumoConfig::product::ORGANIZATIONNAME), QString::fromUtf8(LumoConfig::product::NAME),
                parent) {
  for (const QString& group : groups) beginGroup(group);
}
