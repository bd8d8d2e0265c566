#pragma once

#include <QString>
#include <cstdint>

// Kinds of check. The name of each kind is the key of its record in the
// result files and in telemetry.
enum DetectorType : std::int32_t {
  NoneCheck = -1,
  UnknownCard = 0,
  UseDescreteGraphicsCard = 1,
  CheckGraphcisDriverUpdate = 2,
  LumoCheckOpenHWDecode = 3,
  Qt6RenderEnvironment = 4,
  LumoHwCheck = 5,
  GpuBugListCheck = 6,
  AVoluteDriverCheck = 7,
  NvidiaGSyncCheck = 8,
  OpenglVersionCheck = 9,
  IntelDiscreteCardCheck = 10,
  NvSettingsCheck = 11,
  Check11GenIntelDescreate = 12,
};

// The kind's name; empty for a value outside the table.
QString detectorTypeName(int type);
