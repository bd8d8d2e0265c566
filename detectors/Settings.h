#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <concepts>

// The per-user settings store of LumoDetector, with each given group opened
// in turn: Settings() for keys without group, Settings("a", "b") for "a/b".
class Settings : public QSettings {
 public:
  template <class... Groups>
    requires(std::convertible_to<const Groups&, QString> && ...)
  explicit Settings(const Groups&... groups) : Settings(QStringList{QString(groups)...}, nullptr) {}

  // Where the store lives: "<organisation>/<application>.conf" under the
  // user's configuration folder, or under LUMO_HOME's configuration folder
  // when that is set.
  static QString filePath();

 private:
  Settings(const QStringList& groups, QObject* parent);
};
