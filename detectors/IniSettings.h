#pragma once

#include <QSettings>
#include <QString>

// An INI file in the host's configuration folder. Each use opens the file
// anew, so values written by other processes in between are seen.
class IniSettings : public QSettings {
 public:
  explicit IniSettings(const QString& fileName, QObject* parent = nullptr);

  // `fileName` in `configFolder`; empty when the folder is empty.
  static QString filePath(const QString& fileName);
  static QString filePath(const QString& fileName, const QString& configFolder);
};

// sync() and tell whether the file could be written; QSettings itself only
// records that in status(). Logs the failure.
bool syncSettings(QSettings& settings);
