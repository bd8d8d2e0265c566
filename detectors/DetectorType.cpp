#include "detectors/DetectorType.h"

#include <QMap>

QString detectorTypeName(int type) {
  static const QMap<int, QString> names{
      {NoneCheck, QStringLiteral("NoneCheck")},
      {UnknownCard, QStringLiteral("UnknownCard")},
      {UseDescreteGraphicsCard, QStringLiteral("UseDescreteGraphicsCard")},
      {CheckGraphcisDriverUpdate, QStringLiteral("CheckGraphcisDriverUpdate")},
      {LumoCheckOpenHWDecode, QStringLiteral("LumoCheckOpenHWDecode")},
      {Qt6RenderEnvironment, QStringLiteral("Qt6RenderEnvironment")},
      {LumoHwCheck, QStringLiteral("LumoHwCheck")},
      {GpuBugListCheck, QStringLiteral("GpuBugListCheck")},
      {AVoluteDriverCheck, QStringLiteral("AVoluteDriverCheck")},
      {NvidiaGSyncCheck, QStringLiteral("NvidiaGSyncCheck")},
      {OpenglVersionCheck, QStringLiteral("OpenglVersionCheck")},
      {IntelDiscreteCardCheck, QStringLiteral("IntelDiscreteCardCheck")},
      {NvSettingsCheck, QStringLiteral("NvSettingsCheck")},
      {Check11GenIntelDescreate, QStringLiteral("Check11GenIntelDescreate")},
  };
  return names.value(type);
}
