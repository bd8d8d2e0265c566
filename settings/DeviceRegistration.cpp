#include "settings/DeviceRegistration.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QUuid>
#include <nlohmann/json.hpp>

#include "platform/LumoConfig.h"
#include "settings/SettingsDocument.h"
#include "system_wrappers/TraceLog.h"

namespace settings {

namespace {

constexpr char kDeviceIdKey[] = "device_id";
constexpr char kInstallIdKey[] = "install_id";

bool isPlainId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  }
  return true;
}

std::string storedId(const nlohmann::json& document, const char* key) {
  if (!document.is_object()) return {};
  const auto it = document.find(key);
  if (it == document.end() || !it->is_string()) return {};
  std::string id = it->get<std::string>();
  return isPlainId(id) ? id : std::string();
}

std::string newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

}  // namespace

DeviceIds loadOrCreateDeviceIds(const QString& directory) {
  const QString path = directory + "/" + QString::fromUtf8(kDeviceRegisterFileName);
  nlohmann::json stored;
  bool present = false;
  {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
      present = true;
      stored = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    }
  }

  DeviceIds ids{storedId(stored, kDeviceIdKey), storedId(stored, kInstallIdKey)};
  if (!ids.deviceId.empty() && !ids.installId.empty()) return ids;

  if (present) LUMO_WARN("device registration file is unusable; making new ids where needed");
  else LUMO_INFO("no device registration yet; making new ids");
  if (ids.deviceId.empty()) ids.deviceId = newId();
  if (ids.installId.empty()) ids.installId = newId();

  QDir().mkpath(directory);
  const std::string text =
      document::toText(nlohmann::json{{kDeviceIdKey, ids.deviceId}, {kInstallIdKey, ids.installId}}, 2);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit()) {
    // The ids still serve this run; the next one makes its own.
    LUMO_ERROR("cannot write the device registration file: %s", file.errorString().toUtf8().constData());
    file.cancelWriting();
  }
  return ids;
}

const DeviceIds& deviceRegistration() {
  static const auto* ids = new DeviceIds(loadOrCreateDeviceIds(LumoConfig::path::getConfigPath()));
  return *ids;
}

}  // namespace settings
