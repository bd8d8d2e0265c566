#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <memory>
#include <string>

#include "app/DetectorCoreApp.h"
#include "app/EnvironmentReport.h"
#include "app/Modes.h"
#include "app/TemporaryFiles.h"
#include "detectors/Settings.h"
#include "i18n/CatalogueStartup.h"
#include "mainwindow/LumoMsgWindow.h"
#include "platform/ComRuntime.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "system_wrappers/TraceLog.h"

namespace app {

int runBackgroundMode(int argc, char* argv[]) {
  if (!loadMachineOrReport()) return 2;
  platform::IProcesses& processes = platform::current().processes();
  const bool simulatedCheck = QByteArray(argv[1]).compare("-detect_simulate_check", Qt::CaseInsensitive) == 0;

  std::unique_ptr<platform::INamedMutex> backgroundMutex;
  if (simulatedCheck) {
    // A detection window always takes precedence over a silent detection.
    if (processes.namedMutexExists(kWindowMutexName)) {
      platform::debugOutput(kAlreadyRunning);
      return -1;
    }
    platform::CreateMutexResult created = processes.createNamedMutex(kBackgroundMutexName);
    if (created.status == platform::CreateMutexResult::Status::AlreadyExists) {
      platform::debugOutput(kAlreadyRunning);
      return -1;
    }
    if (created.status == platform::CreateMutexResult::Status::Failed)
      platform::debugOutput(("[ov_detect]: running without a guard: " + created.error).c_str());
    backgroundMutex = std::move(created.mutex);
  }

  if (!startComOrReport()) return -1;
  // The environment is final before the trace starts its writer and cleaner threads.
  platform::prepareGuiEnvironment();
  startTrace();
  sweepStaleTemporaryFiles();
  {
    Settings userStore;
    i18n::initCatalogue(userStore);
  }
  QCoreApplication::setOrganizationName(QString::fromUtf8(LumoConfig::product::ORGANIZATIONNAME));
  QCoreApplication::setOrganizationDomain(QString::fromUtf8(LumoConfig::product::ORGANIZATIONNAMEDOMAIN));
  QCoreApplication::setApplicationName(QString::fromUtf8(LumoConfig::product::NAME));
  LUMO_INFO("background mode, first argument:%s", argv[1]);
  logEnvironmentReport();

  QApplication application(argc, argv);
  // LUMO_BACKGROUND_LINGER_MS delays the task that long, so tests can hold a
  // silent detection open while they exercise the single-instance rules.
  const int linger = qEnvironmentVariableIntValue("LUMO_BACKGROUND_LINGER_MS");
  DetectorCoreApp controller;
  QTimer::singleShot(50 + std::max(0, linger), &controller, &DetectorCoreApp::start);

  LumoMsgWindow messageWindow(QString::fromUtf8(kMessageWindowTitle));
  const int result = QApplication::exec();
  LUMO_INFO("background mode ends with %d", result);
  platform::current().com().uninitialize();
  endProcess(result);
}

}  // namespace app
