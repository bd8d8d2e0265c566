#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <clocale>
#include <cstring>
#include <memory>
#include <string>

#include "app/EnvironmentReport.h"
#include "app/Modes.h"
#include "app/TemporaryFiles.h"
#include "detectors/Settings.h"
#include "i18n/CatalogueStartup.h"
#include "mainwindow/LumoDecectorWindow.h"
#include "platform/ComRuntime.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "system_wrappers/TraceLog.h"

namespace app {

namespace {

bool isGuardedStart(int argc, char* argv[]) {
  if (argc <= 1) return true;
  const char* first = argv[1];
  return *first == '\0' || QByteArray(first).compare("-by_user", Qt::CaseInsensitive) == 0;
}

void setUtf8Locale() {
  // The Windows name first; this system spells it differently.
  if (!std::setlocale(LC_ALL, "en-US.UTF8") && !std::setlocale(LC_ALL, "en_US.UTF-8")) std::setlocale(LC_ALL, "C.UTF-8");
}

void setQtIdentity() {
  QCoreApplication::setOrganizationName(QString::fromUtf8(LumoConfig::product::ORGANIZATIONNAME));
  QCoreApplication::setOrganizationDomain(QString::fromUtf8(LumoConfig::product::ORGANIZATIONNAMEDOMAIN));
  QCoreApplication::setApplicationName(QString::fromUtf8(LumoConfig::product::NAME));
}

}  // namespace

int runWindowMode(int argc, char* argv[]) {
  setUtf8Locale();
  if (!loadMachineOrReport()) return 2;
  platform::IProcesses& processes = platform::current().processes();

  std::unique_ptr<platform::INamedMutex> windowMutex;
  if (isGuardedStart(argc, argv)) {
    // A window always wins over a silent detection: ask it to end first.
    if (processes.namedMutexExists(kBackgroundMutexName)) processes.sendMessage(kMessageWindowTitle, kQuitMessage, 3000);
    platform::CreateMutexResult created = processes.createNamedMutex(kWindowMutexName);
    if (created.status == platform::CreateMutexResult::Status::AlreadyExists) {
      platform::debugOutput(kAlreadyRunning);
      return -1;
    }
    if (created.status == platform::CreateMutexResult::Status::Failed)
      platform::debugOutput(("[ov_detect]: running without a guard: " + created.error).c_str());
    windowMutex = std::move(created.mutex);  // null when creation failed: run without a guard
  }

  if (!startComOrReport()) return -1;
  setQtIdentity();
  // The environment is final before the trace starts its writer and cleaner threads.
  platform::prepareGuiEnvironment();
  startTrace();
  LUMO_INFO("window mode, first argument:%s", argc > 1 ? argv[1] : "(none)");
  sweepStaleTemporaryFiles();
  logEnvironmentReport();

  {
    Settings userStore;
    i18n::initCatalogue(userStore);
  }
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication application(argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/skins/default/AppIcon_zd.ico")));

  QPointer<LumoDecectorWindow> window = new LumoDecectorWindow();
  window->resize(410, 236);
  window->enableDetection();
  QTimer::singleShot(10, [window] {
    if (window) window->show();
  });

  const int result = QApplication::exec();
  LUMO_INFO("window mode ends with %d", result);
  delete window.data();
  windowMutex.reset();
  platform::current().com().uninitialize();
  endProcess(result);
}

}  // namespace app
