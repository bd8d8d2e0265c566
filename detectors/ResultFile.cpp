#include "detectors/ResultFile.h"

#include <QFile>
#include <QSaveFile>

#include "detectors/DetectorBase.h"
#include "platform/JsonDepth.h"
#include "system_wrappers/TraceLog.h"

nlohmann::json buildResultDocument(const QList<DetectorBase*>& detectors) {
  nlohmann::json document = nlohmann::json::object();
  for (DetectorBase* detector : detectors) {
    nlohmann::json record = detector->getInfoJson();
    if (!record.is_object()) record = nlohmann::json::object();
    record["need_check"] = detector->needCheck();
    record["need_reset"] = detector->needReset();
    document[detector->name().toStdString()] = std::move(record);
  }
  return document;
}

nlohmann::json readStoredRecord(const QString& path, const QString& name) {
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return nullptr;
  const QByteArray text = file.readAll();
  const nlohmann::json document = platform::parseOutsideJson(std::string_view(text.constData(), text.size()));
  if (!document.is_object()) return nullptr;
  const auto found = document.find(name.toStdString());
  return found == document.end() ? nlohmann::json() : *found;
}

bool writeResultFile(const QString& path, const QList<DetectorBase*>& detectors) {
  const std::string text = buildResultDocument(detectors).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  const QByteArray fileName = path.toUtf8();
  QSaveFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::WriteOnly)) {
    LUMO_ERROR("open %s fail: %s", fileName.constData(), file.errorString().toUtf8().constData());
    return false;
  }
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
      !file.commit()) {
    LUMO_ERROR("write %s fail: %s", fileName.constData(), file.errorString().toUtf8().constData());
    return false;
  }
  LUMO_INFO("wrote %s", fileName.constData());
  return true;
}
