#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "platform/ElevatedEnvironment.h"
#include "platform/LumoConfig.h"

namespace platform {

namespace {

const char* leafName(UserFolder which) {
  switch (which) {
    case UserFolder::Config: return "config";
    case UserFolder::Logs: return "logs";
    case UserFolder::Downloads: return "downloads";
    case UserFolder::Tracking: return "tracking";
    case UserFolder::Translations: return "translations";
    case UserFolder::Runtime: return "runtime";
  }
  return "misc";
}

QString standardFolder(UserFolder which) {
  const QString product = QStringLiteral("/%1/%2").arg(QString::fromUtf8(LumoConfig::product::ORGANIZATIONNAME),
                                                        QString::fromUtf8(LumoConfig::product::HOST_NAME));
  switch (which) {
    case UserFolder::Config:
      return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + product;
    case UserFolder::Downloads:
      return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + product + "/downloads";
    case UserFolder::Runtime: {
      const QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
      // Straight under the shared temporary folder: anyone may have made this name first,
      // so its users check that it is still private to us before they trust it.
      if (base.isEmpty()) return QDir::tempPath() + "/lumodetector-" + qEnvironmentVariable("USER", "user");
      return base + "/lumodetector";
    }
    default:
      return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + product + "/" + leafName(which);
  }
}

}  // namespace

QString userFolder(UserFolder which) {
  const QString home = QString::fromLocal8Bit(trustedEnvironmentPath("LUMO_HOME"));
  const QString path = home.isEmpty() ? standardFolder(which) : QDir(home).absolutePath() + "/" + leafName(which);
  if (which != UserFolder::Runtime) {
    QDir().mkpath(path);
    return path;
  }
  // Lock files live here: made for this user alone. An existing one is left as it is (a mode
  // change would follow a link planted in its place); its users verify it.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

}  // namespace platform
