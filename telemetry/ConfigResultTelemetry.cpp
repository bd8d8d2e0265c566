/*
 * Adapts the settings layer's config-result reporter interface to telemetry: each reported result
 * becomes a filled EnvDetectorSettingsResult, queued on the process-wide EventTraceManager.
 */
#include "telemetry/ConfigResultTelemetry.h"

#include "telemetry/CheckResultEvents.h"
#include "telemetry/EventTraceManager.h"

namespace {

class ConfigResultTelemetry final : public settings::IConfigResultReporter {
 public:
  void reportConfigResult(const std::string& configName, bool success, int errorCode,
                          const std::string& errorMessage) override {
    auto event = std::make_shared<EnvDetectorSettingsResult>();
    event->fill(success, errorCode, errorMessage, configName);
    // Uses the event type's own kImmediate, so the send mode for this event is decided in one
    // place.
    EventTraceManager::instance()->addTask(std::move(event), EnvDetectorSettingsResult::kImmediate);
  }
};

}  // namespace

std::shared_ptr<settings::IConfigResultReporter> makeConfigResultTelemetry() {
  return std::make_shared<ConfigResultTelemetry>();
}
