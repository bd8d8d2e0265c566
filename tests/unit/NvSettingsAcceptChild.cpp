// What the NVIDIA settings page's "OK" does, in a process of its own on the
// machine named by LUMO_MACHINE_PROFILE: the coordinator applies the settings
// and starts the re-check without the NVIDIA check. Before that it puts the
// host's profile on the integrated GPU and back, as the bug list's actions do.
// Writes one JSON document to the file named by LUMO_TEST_ANSWER: the
// daemon's answers to those two, the types of the re-check's chain and
// whether it ended.

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "detectors/DetectorBase.h"
#include "detectors/DetectorManager.h"
#include "detectors/LumoDetectorCore.h"
#include "platform/LumoConfig.h"
#include "settings/SettingsService.h"
#include "system_wrappers/TraceLog.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  InitTrace("NvSettingsAcceptChild", kTraceOutputFile, nullptr);
  settings::initSettings({LumoConfig::path::getConfigPath().toStdString()});
  LumoDetectorCore* core = LumoDetectorCore::instance();
  DetectorManager* manager = core->getDetectorManager();

  bool ended = false;
  QObject::connect(manager, &DetectorManager::finished, &app, [&] {
    ended = true;
    app.quit();
  });
  QTimer::singleShot(60000, &app, &QCoreApplication::quit);
  nlohmann::json shim = nlohmann::json::array();
  QTimer::singleShot(0, &app, [&] {
    shim.push_back(core->optiNvShimRenderMode());
    shim.push_back(core->setNvShimRenderModeDefault());
    core->optiNvSetting();
    manager->CheckAfterNvSetting();
  });
  app.exec();

  nlohmann::json chain = nlohmann::json::array();
  for (DetectorBase* detector : manager->getAllDetectors()) chain.push_back(static_cast<int>(detector->type()));
  const nlohmann::json answer{{"shim", shim}, {"chain", chain}, {"ended", ended}};
  FlushTrace(2000);
  std::FILE* out = std::fopen(qgetenv("LUMO_TEST_ANSWER").constData(), "w");
  if (!out) std::_Exit(3);
  std::fprintf(out, "%s\n", answer.dump().c_str());
  std::fclose(out);
  std::_Exit(0);
}
