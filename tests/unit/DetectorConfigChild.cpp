// Runs DetectorConfig the way a mode of the program would and prints what it
// saw as one JSON line. Started with or without arguments by DetectorConfigTest.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/LumoConfig.h"
#include "settings/ConfigResultReporter.h"
#include "settings/DetectorConfig.h"
#include "settings/SettingsReaders.h"
#include "settings/SettingsService.h"
#include "telemetry/EventTraceManager.h"

namespace {

class RecordingReporter final : public settings::IConfigResultReporter {
 public:
  void reportConfigResult(const std::string& name, bool success, int errorCode, const std::string& message) override {
    reports.push_back({{"name", name}, {"success", success}, {"error_code", errorCode}, {"error_msg", message}});
  }
  nlohmann::json reports = nlohmann::json::array();
};

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  auto reporter = std::make_shared<RecordingReporter>();
  nlohmann::json out = {{"signals", nlohmann::json::array()}};
  const bool destroyEarly = qEnvironmentVariable("DETECTOR_CONFIG_SCENARIO") == "destroy-early";

  const QString scenario = qEnvironmentVariable("DETECTOR_CONFIG_SCENARIO");
  // As the program creates it: with a parent only, so the result goes out as telemetry.
  auto* config = scenario == "default-reporter" ? new DetectorConfig(&application)
                                                : new DetectorConfig(nullptr, reporter);
  QObject::connect(config, &DetectorConfig::updateConfigResult, [&](bool ok) { out["signals"].push_back(ok); });
  config->InitLumoConfig();
  out["ready_at_once"] = config->isReady();
  if (destroyEarly) {
    delete config;
    config = nullptr;
  }
  // Let a fetch finish and any queued result arrive.
  settings::waitForSettingsIdle(10000);
  QTimer::singleShot(200, &application, &QCoreApplication::quit);
  QCoreApplication::exec();
  if (qEnvironmentVariable("DETECTOR_CONFIG_SCENARIO") == "second-update") {
    settings::updateSpecificSettings({"feature_gray_config"}, true);
    settings::waitForSettingsIdle(10000);
    QTimer::singleShot(200, &application, &QCoreApplication::quit);
    QCoreApplication::exec();
  }

  if (scenario == "init-twice") {
    // A second start-up whose fetch fails must not forget the first one's answer.
    qputenv("LUMO_SETTINGS_URL", qgetenv("LUMO_SETTINGS_URL").replace("/settings", "/gone"));
    DetectorConfig second(nullptr, reporter);
    QObject::connect(&second, &DetectorConfig::updateConfigResult, [&](bool ok) { out["signals"].push_back(ok); });
    second.InitLumoConfig();
    settings::waitForSettingsIdle(10000);
    QTimer::singleShot(200, &application, &QCoreApplication::quit);
    QCoreApplication::exec();
  }
  if (scenario == "default-reporter") {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (EventTraceManager::instance()->isIdle()) QCoreApplication::quit();
    });
    poll.start(50);
    QTimer::singleShot(10000, &application, &QCoreApplication::quit);
    QCoreApplication::exec();
  }

  // A detector's switch read, with the flags the switch object passes.
  out["nv_switch"] =
      getSettingsIntValue("feature_gray_config.checkNvSettingSwitch", 0, isStartedWithoutArguments(), false, false);
  out["ready"] = config ? config->isReady() : false;
  out["reports"] = reporter->reports;
  out["use_new_host"] = LumoConfig::host::useNewHost();
  std::printf("%s\n", out.dump().c_str());
  if (scenario != "default-reporter") delete config;
  return 0;
}
