#include "settings/DeviceRegistration.h"

#include <QFile>
#include <QRandomGenerator>
#include <nlohmann/json.hpp>

#include "platform/JsonDepth.h"
#include "platform/LumoConfig.h"
#include "settings/SettingsDocument.h"
#include "system_wrappers/TraceLog.h"
#include "system_wrappers/WholeFile.h"

namespace settings {

namespace {

constexpr char kDeviceIdKey[] = "device_id";
constexpr char kInstallIdKey[] = "install_id";

constexpr std::uint64_t kIdLimit = std::uint64_t{1} << 63;

// 0 when the document holds no usable id under `key`.
std::uint64_t storedId(const nlohmann::json& document, const char* key) {
  if (!document.is_object()) return 0;
  const auto it = document.find(key);
  if (it == document.end() || !it->is_number_unsigned()) return 0;
  const auto id = it->get<std::uint64_t>();
  return id < kIdLimit ? id : 0;
}

std::uint64_t newId() {
  std::uint64_t id = 0;
  while (id == 0) id = QRandomGenerator::system()->generate64() & (kIdLimit - 1);
  return id;
}

}  // namespace

DeviceIds loadOrCreateDeviceIds(const QString& directory) {
  const QString path = directory + "/" + QString::fromUtf8(kDeviceRegisterFileName);
  nlohmann::json stored;
  bool present = false;
  {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
      present = true;
      stored = platform::parseOutsideJson(file.readAll().toStdString());
    }
  }

  DeviceIds ids{storedId(stored, kDeviceIdKey), storedId(stored, kInstallIdKey)};
  if (ids.deviceId != 0 && ids.installId != 0) return ids;

  if (present) LUMO_WARN("device registration file is unusable; making new ids where needed");
  else LUMO_INFO("no device registration yet; making new ids");
  if (ids.deviceId == 0) ids.deviceId = newId();
  if (ids.installId == 0) ids.installId = newId();

  const std::string text =
      document::toText(nlohmann::json{{kDeviceIdKey, ids.deviceId}, {kInstallIdKey, ids.installId}}, 2);
  const QString error = writeWholeFile(path, QByteArray::fromStdString(text));
  // The ids still serve this run; the next one makes its own.
  if (!error.isEmpty()) LUMO_ERROR("cannot write the device registration file: %s", qUtf8Printable(error));
  return ids;
}

const DeviceIds& deviceRegistration() {
  static const auto* ids = new DeviceIds(loadOrCreateDeviceIds(LumoConfig::path::getConfigPath()));
  return *ids;
}

}  // namespace settings
