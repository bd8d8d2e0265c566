#pragma once

#include "deviceinfo/GraphicsDeviceInfo.h"
#include "telemetry/EventFields.h"

// A card of the display-card list as the events describe it.
inline EventGpuDescription gpuDescription(const GraphicsDeviceInfo& info) {
  return EventGpuDescription{info.instanceId, info.vendorId,      info.deviceId,
                             info.driverDesc, info.driverVersion, info.driverDateText};
}
