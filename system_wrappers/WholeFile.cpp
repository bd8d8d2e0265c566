/*
 * Writes a byte array to a path through QSaveFile, so the target is replaced whole or not at all,
 * and answers an empty string on success, else the reason.
 */
#include "system_wrappers/WholeFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

QString writeWholeFile(const QString& path, const QByteArray& content) {
  if (path.isEmpty()) return QStringLiteral("no file name");
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  if (file.write(content) != content.size() || !file.commit()) {
    const QString error = file.errorString();
    file.cancelWriting();
    // Falls back to a fixed message, so a failure is never mistaken for the empty success answer.
    return error.isEmpty() ? QStringLiteral("write failed") : error;
  }
  return {};
}
