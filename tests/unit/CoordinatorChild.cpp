// Answers the coordinator's questions for the arguments it was started with,
// as one JSON line: the command-line questions, the download-page address for
// the templates given in LUMO_TEST_URL_TEMPLATES (one per line), how often a
// quit request reached aboutQuit, and how often the engine was asked for its
// render GPU when four threads ask at once.

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "detectors/LumoDetectorCore.h"
#include "platform/LumoConfig.h"
#include "settings/SettingsService.h"
#include "system_wrappers/TraceLog.h"

namespace {

std::atomic<int> g_engineQueries{0};

void countLine(std::uint32_t, const char* module, const char* text, std::size_t length) {
  if (module && std::string(text, length).find("getLumoRenderGpuInfo) duration:") != std::string::npos)
    ++g_engineQueries;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  InitTrace("CoordinatorChild", kTraceOutputCallback, countLine);
  settings::initSettings({LumoConfig::path::getConfigPath().toStdString()});
  LumoDetectorCore* core = LumoDetectorCore::instance();

  nlohmann::json answer;
  answer["by_user"] = core->isByUser();
  answer["detect_qt_render"] = core->isDetectQtRender();
  answer["upgrade_display_drive"] = core->isUpgradeDisplayDrive();
  answer["reset_graphics_device"] = core->isResetGraphicsDevice();
  answer["check_display_drive_arg"] = core->getCheckDisplayDriveArg().toStdString();
  answer["upgrade_display_drive_arg"] = core->getUpgradeDisplayDriveArg().toStdString();

  nlohmann::json pages = nlohmann::json::array();
  for (const QString& line : qEnvironmentVariable("LUMO_TEST_URL_TEMPLATES").split('\n', Qt::SkipEmptyParts)) {
    const QString urlTemplate = line == "-" ? QString() : line;
    pages.push_back(
        core->GetDriverOriginDownloadPage("nvidia", "https://default.invalid/drivers", urlTemplate).toStdString());
  }
  answer["pages"] = pages;

  int quits = 0;
  QObject::connect(core, &LumoDetectorCore::aboutQuit, [&] { ++quits; });
  core->requestQuit();
  core->requestQuit();
  answer["about_quit"] = quits;

  std::vector<std::thread> askers;
  std::vector<std::string> vendors(4);
  for (int i = 0; i < 4; ++i)
    askers.emplace_back([&, i] {
      std::string device;
      core->getLumoRenderGpuInfo(vendors[static_cast<std::size_t>(i)], device);
    });
  for (std::thread& asker : askers) asker.join();
  std::string vendor, device;
  answer["render_gpu_known"] = core->getLumoRenderGpuInfo(vendor, device);
  answer["render_gpu"] = vendor + ":" + device;
  answer["render_gpu_threads"] = vendors;
  FlushTrace(2000);
  answer["engine_queries"] = g_engineQueries.load();
  std::printf("%s\n", answer.dump().c_str());
  std::fflush(stdout);
  std::_Exit(0);
}
