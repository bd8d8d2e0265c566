#include "detectors/ConfigKey.h"

#include <QVariant>
#include <memory>

#include "detectors/IniSettings.h"
#include "detectors/Settings.h"

namespace {

template <class T>
std::unique_ptr<QSettings> open(const ConfigKey<T>& key) {
  std::unique_ptr<QSettings> settings;
  if (key.file) settings = std::make_unique<IniSettings>(QString::fromUtf8(key.file));
  else settings = std::make_unique<Settings>();
  if (key.group) settings->beginGroup(QString::fromUtf8(key.group));
  return settings;
}

}  // namespace

template <class T>
T readConfig(const ConfigKey<T>& key) {
  const QVariant value = open(key)->value(QString::fromUtf8(key.name));
  if (!value.isValid()) return key.defaultValue;
  if constexpr (std::is_same_v<T, int>) return value.toInt();
  else if constexpr (std::is_same_v<T, bool>) return value.toBool();
  else return value.toString();
}

template <class T>
bool writeConfig(const ConfigKey<T>& key, const std::type_identity_t<T>& value) {
  const std::unique_ptr<QSettings> settings = open(key);
  settings->setValue(QString::fromUtf8(key.name), QVariant::fromValue(value));
  return syncSettings(*settings);
}

template int readConfig(const ConfigKey<int>&);
template bool readConfig(const ConfigKey<bool>&);
template QString readConfig(const ConfigKey<QString>&);
template bool writeConfig(const ConfigKey<int>&, const int&);
template bool writeConfig(const ConfigKey<bool>&, const bool&);
template bool writeConfig(const ConfigKey<QString>&, const QString&);
