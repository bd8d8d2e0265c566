#pragma once

#include "drivercheck/DriverDownloadConfig.h"
#include "telemetry/EventFields.h"

// The offered driver as the driver events describe it.
inline EventNewDriver newDriverDescription(const DriverDownloadConfig& offered) {
  return EventNewDriver{offered.name.toStdString(), offered.url.toStdString(),     offered.md5.toStdString(),
                        offered.version.toStdString(), offered.date.toStdString(), offered.size.toStdString()};
}
