#include "detectors/ForcedFailure.h"

#include <QVariant>

#include "detectors/ConfigFiles.h"
#include "detectors/IniSettings.h"
#include "system_wrappers/TraceLog.h"

namespace forced_failure {

bool isForcedFailure(const QString& name) {
  const QVariant value = IniSettings(QString::fromUtf8(config_files::kBuriedPointLogCfg)).value(name);
  const bool forced = value.isValid() && !value.toBool();
  if (forced) {
    const QByteArray text = name.toUtf8();
    LUMO_INFO("%s forced to fail by buriedPointLogCfg", text.constData());
  }
  return forced;
}

}  // namespace forced_failure
