#include "mainwindow/LumoDecectorWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>

#include "detectors/DetectorManager.h"
#include "detectors/LumoDetectorCore.h"
#include "detectors/ResultFile.h"
#include "deviceinfo/UpdateDriver.h"
#include "drivercheck/GpuBugListMgr.h"
#include "mainwindow/LumoTitleBar.h"
#include "mainwindow/LumoTitleBarButton.h"
#include "resources/LumoResources.h"
#include "settings/DetectorConfig.h"
#include "settings/LumoDetectorSettings.h"
#include "settings/SettingsService.h"
#include "system_wrappers/TraceLog.h"

namespace {

constexpr int kWindowWidth = 410;
constexpr int kFrameHeight = 84;
constexpr QSize kTitleIconSize(26, 26);

}  // namespace

QString LumoDecectorWindow::environmentTestTitle() { return QStringLiteral("Environment testing"); }

LumoDecectorWindow::LumoDecectorWindow(QWidget* parent) : LumoMainWindow_Win(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowIcon(QApplication::windowIcon());
  setWindowTitle(environmentTestTitle());
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
}

void LumoDecectorWindow::enableDetection() {
  if (detection_) return;
  detection_ = true;
  LumoDetectorCore* core = LumoDetectorCore::instance();
  core->setMainWindow(this);
  QMetaObject::invokeMethod(qApp, [] { LumoDetectorCore::instance()->reportLaunch(); }, Qt::QueuedConnection);
  // The window goes at once; the process stays until telemetry has drained.
  connect(core, &LumoDetectorCore::aboutQuit, this, [this] {
    hide();
    LumoDetectorCore::instance()->quitAfterTelemetry();
  });
}

LumoDecectorWindow::~LumoDecectorWindow() {
  if (detection_) LumoDetectorCore::instance()->setMainWindow<LumoDecectorWindow>(nullptr);
}

void LumoDecectorWindow::setVisible(bool visible) {
  if (visible && !initialised_) {
    initialised_ = true;
    buildOnFirstShow();
    LumoMainWindow_Win::setVisible(visible);
    if (detection_) startDetection();
    return;
  }
  LumoMainWindow_Win::setVisible(visible);
}

void LumoDecectorWindow::buildOnFirstShow() {
  lumo::initResources();
  setFocusPolicy(Qt::StrongFocus);
  setFixedWidth(kWindowWidth);
  buildFrame(LumoTitleBar::CloseButton);
  titleBar()->setIcon(QIcon(QStringLiteral(":/skins/default/AppIcon_zd.ico")), kTitleIconSize);
  titleBar()->setTitle(environmentTestTitle());
  titleBar()->raise();
  connect(this, &LumoMainWindow_Win::closeBtnClicked, this, &QWidget::close);
}

void LumoDecectorWindow::closeEvent(QCloseEvent* event) {
  if (!detection_ || !initialised_) {
    LumoMainWindow_Win::closeEvent(event);
    return;
  }
  event->ignore();
  LumoDetectorCore::instance()->requestQuit();
}

void LumoDecectorWindow::setContentHeight(int height) {
  setFixedHeight(height + kFrameHeight);
}

void LumoDecectorWindow::setCloseButtonEnabled(bool enabled) {
  if (titleBar() && titleBar()->closeButton()) titleBar()->closeButton()->setEnabled(enabled);
}

void LumoDecectorWindow::startDetection() {
  config_ = new DetectorConfig(this);
  config_->InitLumoConfig();
  // The reset page runs no check.
  if (LumoDetectorCore::instance()->isResetGraphicsDevice()) return;
  if (config_->isReady()) {
    checkInternal(settings::hasKeyPath("feature_gray_config", false, false, true));
    return;
  }
  connect(config_, &DetectorConfig::updateConfigResult, this, &LumoDecectorWindow::onUpdateSetting);
}

void LumoDecectorWindow::onUpdateSetting(bool success) {
  LUMO_INFO("enter onUpdateSetting success:%d", success ? 1 : 0);
  checkInternal(success);
}

void LumoDecectorWindow::checkInternal(bool hasRemoteSwitches) {
  Q_UNUSED(hasRemoteSwitches);
  LumoDetectorCore* core = LumoDetectorCore::instance();
  const LumoDetectorSettings& switches = LumoDetectorSettings::instance();
  if (!switches.GetEnvDetectorSwitch()) {
    LUMO_INFO("function switch is false");
    core->requestQuit();
    return;
  }
  GpuBugListMgr::instance().Init();
  UpdateDriver::instance().setDriverDateLimits(switches.GetDriverDateLimits());
  DetectorManager* manager = core->getDetectorManager();
  connect(manager, &DetectorManager::finished, this, &LumoDecectorWindow::onDetectorManagerCheckFinished,
          Qt::UniqueConnection);
  if (core->isUpgradeDisplayDrive())
    manager->CheckGraphicsDriverUpdate(LumoDetectorCore::vendorTypeFromName(core->getUpgradeDisplayDriveArg()));
  else if (core->isDetectQtRender())
    manager->CheckQtRender();
  else
    manager->CheckAll();
}

void LumoDecectorWindow::onDetectorManagerCheckFinished() {
  DetectorManager* manager = LumoDetectorCore::instance()->getDetectorManager();
  LUMO_INFO("checkFinish detect_task_type:%d sequence_check_result:%d independent_check_result:%d",
            manager->getMode(), manager->isPriorityListPassed() ? 1 : 0, manager->isMainListPassed() ? 1 : 0);
  if (manager->getMode() == 1)
    writeResultFile(LumoDetectorSettings::instance().GetEnvDetectFilePath(), manager->getAllDetectors());
  showResultOf(*manager);
}

void LumoDecectorWindow::showResultOf(const DetectorManager& manager) {
  const int mode = manager.getMode();
  const bool sequence = manager.isPriorityListPassed();
  if (mode == 5 || (mode == 3 && sequence)) return;
  if ((mode == 1 || mode == 4) && sequence && sequence == manager.isMainListPassed()) return;

  int failedType = manager.currentPriorityType();
  if (sequence) {
    failedType = NoneCheck;
    for (const auto& item : manager.getResultItems()) {
      if (item->success) continue;
      failedType = item->type;
      break;
    }
  }
  if (failedType == NoneCheck || !manager.getDetector(static_cast<DetectorType>(failedType))) return;
  LUMO_INFO("lastDetectorType:%d", failedType);
  // The unknown-card page runs the host without acceleration; the keys are on
  // disk before the page shows, whatever ends the process afterwards.
  if (failedType == UnknownCard) LumoDetectorCore::instance()->disableHardwareAcceleration();
}
