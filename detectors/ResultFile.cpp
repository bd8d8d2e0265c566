#include "detectors/ResultFile.h"

#include <QSaveFile>

#include "detectors/DetectorBase.h"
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
