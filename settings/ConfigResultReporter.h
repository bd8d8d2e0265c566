#pragma once

#include <string>

namespace settings {

// Where DetectorConfig sends its "env_detector_settings_result" report; the
// telemetry component builds and posts the event.
class IConfigResultReporter {
 public:
  virtual ~IConfigResultReporter() = default;
  virtual void reportConfigResult(const std::string& configName, bool success, int errorCode,
                                  const std::string& errorMessage) = 0;
};

}  // namespace settings
