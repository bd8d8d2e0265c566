#pragma once

#include <memory>

#include "settings/ConfigResultReporter.h"

// Reports the results of remote configuration updates as
// "env_detector_settings_result" events.
std::shared_ptr<settings::IConfigResultReporter> makeConfigResultTelemetry();
