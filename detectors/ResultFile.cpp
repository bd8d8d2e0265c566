#include "detectors/ResultFile.h"

#include <QFile>

#include "detectors/DetectorBase.h"
#include "platform/JsonDepth.h"
#include "system_wrappers/TraceLog.h"
#include "system_wrappers/WholeFile.h"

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
  const QString error = writeWholeFile(path, QByteArray::fromStdString(text));
  if (!error.isEmpty()) {
    LUMO_ERROR("write %s fail: %s", qUtf8Printable(path), qUtf8Printable(error));
    return false;
  }
  LUMO_INFO("wrote %s", qUtf8Printable(path));
  return true;
}
