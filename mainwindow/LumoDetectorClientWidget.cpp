/*
 * Drives the detector's client area. On first show it loads the config and builds a stacked widget
 * of loading, result, install and reset pages. It then starts the checks at once, or when the
 * config update answers. The DetectorManager's started and finished signals move it between the
 * loading page and a result page with a matching action bar, chosen from the manager's mode and
 * results. The driver-update bar opens the download-and-install flow on the install page. A close
 * first passes allowClose; onCloseBtnClicked then stops or waits for running work, launches the
 * host where needed and quits after telemetry.
 */
#include "mainwindow/LumoDetectorClientWidget.h"

#include <QDialogButtonBox>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "detectors/DetectorBase.h"
#include "detectors/DetectorManager.h"
#include "detectors/GraphicsDriverUpdateDetector.h"
#include "detectors/LumoDetectorCore.h"
#include "detectors/ResultFile.h"
#include "detectors/ConfigFiles.h"
#include "detectors/ConfigKey.h"
#include "deviceinfo/NotebookDetection.h"
#include "deviceinfo/UpdateDriver.h"
#include "drivercheck/GpuBugListMgr.h"
#include "i18n/Translate.h"
#include "mainwindow/CheckGraphicsDriverUpdateResultWidget.h"
#include "mainwindow/CheckUpdateDriverNoConfig.h"
#include "mainwindow/DetectorNvSettingErrorWidget.h"
#include "mainwindow/DetectorResultStyles.h"
#include "mainwindow/DetectorSuccessResultWidget.h"
#include "mainwindow/DownloadAndInstallDriverWidget.h"
#include "mainwindow/DriverEvents.h"
#include "mainwindow/DetectorUpdateDriverErrorWidget.h"
#include "mainwindow/LumoCheckHWDecodeResultWidget.h"
#include "mainwindow/LumoDetectorErrorWidget.h"
#include "mainwindow/LumoDetectorLoadingWidget.h"
#include "mainwindow/LumoDetectorSuccessWidget.h"
#include "mainwindow/NvSettingResultWidget.h"
#include "mainwindow/QtRenderEnvResultWidget.h"
#include "mainwindow/ResetGraphicsDevice.h"
#include "mainwindow/UnknowGraphicsCardResultWidget.h"
#include "mainwindow/UseDescreteGraphicsCardResultWidget.h"
#include "settings/DetectorConfig.h"
#include "settings/LumoDetectorSettings.h"
#include "settings/SettingsService.h"
#include "system_wrappers/TraceLog.h"
#include "telemetry/DriverPageEvents.h"
#include "telemetry/EventTraceManager.h"
#include "telemetry/GpuDescription.h"

namespace {

constexpr int kLoadingHeight = 200;
constexpr int kResultHeight = 224;
constexpr int kResetHeight = 164;
constexpr int kActionBarHeight = 40;
// Milliseconds passed to quitAfterTelemetry on each quit path here.
constexpr int kQuitTimeoutMs = 5000;

// Zero margins and spacing so a page's child fills the page exactly.
QVBoxLayout* pageLayout(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

// A text page's content height: the usual 224, or more where its texts need
// more in the page's width (the NVIDIA texts, long translations), so nothing is cut.
int textPageHeight(DetectorTextResultWidget* page) {
  // Polishing first applies the style sheets, so the texts are measured in the fonts they will
  // show in.
  page->ensurePolished();
  // Example: texts needing 250 at the content width plus the 40 action bar give 290, above the
  // minimum of 224; texts needing 150 give 190, so 224 is used.
  const int needed = page->layout()->totalHeightForWidth(result_styles::kContentWidth) + kActionBarHeight;
  return std::max(kResultHeight, needed);
}

// The detector's own texts replace a page's defaults only where it has any.
void takeDetectorTexts(DetectorTextResultWidget* page, const DetectorBase& detector) {
  if (!detector.title().isEmpty()) page->setTitle(detector.title());
  if (!detector.desc().isEmpty()) page->setDesc(detector.desc());
}

}  // namespace

LumoDetectorClientWidget::LumoDetectorClientWidget(QWidget* parent) : QWidget(parent) {
  // Queued so the launch is reported once the event loop runs, after construction has returned.
  QMetaObject::invokeMethod(this, [] { LumoDetectorCore::instance()->reportLaunch(); }, Qt::QueuedConnection);
}

void LumoDetectorClientWidget::setVisible(bool visible) {
  if (visible && !initialised_) {
    // initialised_ makes the build run on the first show only; later calls just toggle visibility.
    initialised_ = true;
    QWidget::setVisible(visible);
    buildOnFirstShow();
    return;
  }
  QWidget::setVisible(visible);
}

QWidget* LumoDetectorClientWidget::currentActionBar() const {
  return actionBars_ ? actionBars_->currentWidget() : nullptr;
}

void LumoDetectorClientWidget::buildOnFirstShow() {
  config_ = new DetectorConfig(this);
  config_->InitLumoConfig();
  buildPages();
  DetectorManager* manager = LumoDetectorCore::instance()->getDetectorManager();
  // UniqueConnection keeps one connection per signal should these connects run again.
  connect(manager, &DetectorManager::started, this, &LumoDetectorClientWidget::onCheckStarted, Qt::UniqueConnection);
  connect(manager, &DetectorManager::finished, this, &LumoDetectorClientWidget::onDetectorManagerCheckFinished,
          Qt::UniqueConnection);
  pagesChanged();

  // Reset mode shows only the reset page and starts no checks; the ResetGraphicsDevice widget is
  // created once.
  if (LumoDetectorCore::instance()->isResetGraphicsDevice()) {
    setContentHeight(kResetHeight);
    stack_->setCurrentWidget(resetPage_);
    if (!resetWidget_) {
      resetWidget_ = new ResetGraphicsDevice(resetPage_);
      resetPage_->layout()->addWidget(resetWidget_);
    }
    return;
  }
  // A ready config starts the checks now, with settings::hasKeyPath's answer for
  // feature_gray_config as hasRemoteSwitches; otherwise the checks wait for updateConfigResult.
  if (config_->isReady()) {
    checkInternal(settings::hasKeyPath("feature_gray_config", false, false, true));
    return;
  }
  connect(config_, &DetectorConfig::updateConfigResult, this, &LumoDetectorClientWidget::onUpdateSetting);
}

void LumoDetectorClientWidget::buildPages() {
  stack_ = new QStackedWidget(this);
  stack_->setContentsMargins(0, 0, 0, 0);

  loadingPage_ = new QWidget(stack_);
  loading_ = new LumoDetectorLoadingWidget(loadingPage_);
  pageLayout(loadingPage_)->addWidget(loading_, 0, Qt::AlignCenter);

  resultPage_ = new QWidget(stack_);
  QVBoxLayout* resultLayout = pageLayout(resultPage_);
  auto* resultHost = new QWidget(resultPage_);
  resultHostLayout_ = pageLayout(resultHost);
  resultLayout->addWidget(resultHost);
  actionBarHost_ = new QWidget(resultPage_);
  actionBarHost_->setFixedHeight(kActionBarHeight);
  actionBarHost_->setContentsMargins(0, 0, 0, 0);
  // The four action bars share one 40-pixel host; showResult picks one by making it current.
  actionBars_ = new QStackedLayout(actionBarHost_);
  actionBars_->setContentsMargins(0, 0, 0, 0);
  successBar_ = new LumoDetectorSuccessWidget(actionBarHost_);
  errorBar_ = new LumoDetectorErrorWidget(actionBarHost_);
  updateDriverBar_ = new DetectorUpdateDriverErrorWidget(actionBarHost_);
  nvSettingBar_ = new DetectorNvSettingErrorWidget(actionBarHost_);
  for (QWidget* bar : {static_cast<QWidget*>(successBar_), static_cast<QWidget*>(errorBar_),
                       static_cast<QWidget*>(updateDriverBar_), static_cast<QWidget*>(nvSettingBar_)})
    actionBars_->addWidget(bar);
  // Only the update-driver bar leads into the install flow.
  connect(updateDriverBar_, &DetectorUpdateDriverErrorWidget::downloadAndInstallDriver, this,
          &LumoDetectorClientWidget::onDownloadAndInstallDriver);
  resultLayout->addWidget(actionBarHost_);

  installPage_ = new QWidget(stack_);
  pageLayout(installPage_);
  resetPage_ = new QWidget(stack_);
  pageLayout(resetPage_);

  // The page order in the stack is loading, result, install, reset; pages are always switched by
  // widget, not by index.
  for (QWidget* page : {loadingPage_, resultPage_, installPage_, resetPage_}) stack_->addWidget(page);
  stack_->setGeometry(rect());
  stack_->show();
  // Every page switch announces the size again so the window can follow.
  connect(stack_, &QStackedWidget::currentChanged, this, [this] { pagesChanged(); });
}

void LumoDetectorClientWidget::pagesChanged() {
  updateGeometry();
  Q_EMIT sizeUpdate();
}

void LumoDetectorClientWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The stack is sized by hand here to fill the widget.
  if (stack_) stack_->resize(size());
}

void LumoDetectorClientWidget::setContentHeight(int height) {
  // Heights go through the core rather than to the window directly.
  LumoDetectorCore::instance()->setWindowContentHeight(height);
}

void LumoDetectorClientWidget::onUpdateSetting(bool success) {
  LUMO_INFO("enter onUpdateSetting success:%d", success ? 1 : 0);
  checkInternal(success);
}

void LumoDetectorClientWidget::checkInternal(bool hasRemoteSwitches) {
  LumoDetectorCore* core = LumoDetectorCore::instance();
  const LumoDetectorSettings& switches = LumoDetectorSettings::instance();
  // With the environment switch off, nothing is checked and a quit is requested at once.
  if (!switches.GetEnvDetectorSwitch()) {
    LUMO_INFO("function switch is false");
    core->requestQuit();
    return;
  }
  GpuBugListMgr::instance().Init();
  UpdateDriver::instance().setDriverDateLimits(switches.GetDriverDateLimits());
  // The driver-config limit event is reported only when remote switches were not available.
  if (!hasRemoteSwitches) reportDriverConfigLimit();
  DetectorManager* manager = core->getDetectorManager();
  // Exactly one check set runs: the upgrade-display-driver argument wins, then the Qt render
  // check, else all checks.
  if (core->isUpgradeDisplayDrive())
    manager->CheckGraphicsDriverUpdate(LumoDetectorCore::vendorTypeFromName(core->getUpgradeDisplayDriveArg()));
  else if (core->isDetectQtRender())
    manager->CheckQtRender();
  else
    manager->CheckAll();
}

void LumoDetectorClientWidget::reportDriverConfigLimit() {
  LumoDetectorCore* core = LumoDetectorCore::instance();
  UpdateDriver& cards = UpdateDriver::instance();
  const GraphicsDeviceInfo card = core->getDriverCheckGpuInfo();
  QString cardName;
  // These start as the no-update defaults; needUpdateGraphicsCardDriver receives them as arguments
  // to fill.
  std::int32_t updateType = kUpdateOpenVendorPage;
  std::int32_t isWhiteList = 0;
  DriverDownloadConfig offered;
  UserHostDriverConfigLimit::Fields fields;
  fields.hit = cards.needUpdateGraphicsCardDriver(card.vendorId, card.deviceId, true, cardName, updateType,
                                                  isWhiteList, offered);
  fields.fromWhiteList = isWhiteList != 0;
  fields.isOldDriver = cards.isMainMonitorUseOldDriver();
  fields.limitDate = LumoDetectorSettings::instance().GetDriverConfigLimitDate().toStdString();
  fields.driver = gpuDescription(card);
  fields.isNotebook = em::IsNotebookByPower();
  const CardVendorType vendor = vendorTypeFromId(card.vendorId);
  if (vendor != CardVendorType::Unknown) {
    // The update switches name Intel in mixed case.
    const QString vendorName = vendor == CardVendorType::Intel ? QStringLiteral("Intel") : UpdateDriver::getVendorName(vendor);
    fields.driverType = LumoDetectorSettings::instance().GetUpdateDriverType(vendorName).toStdString();
  }
  // The offered driver as the check call left it, or default-constructed when it set nothing.
  fields.newDriver = newDriverDescription(offered);
  auto event = std::make_shared<UserHostDriverConfigLimit>();
  event->fill(fields);
  EventTraceManager* telemetry = EventTraceManager::instance();
  telemetry->addTask(std::move(event), QThread::currentThread() == telemetry->thread());
}

void LumoDetectorClientWidget::onCheckStarted() {
  // A new run (after the NVIDIA page, or an upgrade) is running again: closing asks or waits as at the start.
  finished_ = false;
  setContentHeight(kLoadingHeight);
  pageName_ = QStringLiteral("loading");
  loading_->setLoadStatus(0);
  stack_->setCurrentWidget(loadingPage_);
  // Each page switch reports its exposure under pageName_, which onCloseBtnClicked also uses for
  // the close click.
  LumoDetectorCore::instance()->reportPageExposure(pageName_);
}

void LumoDetectorClientWidget::removeResultWidget() {
  if (!resultWidget_) return;
  resultHostLayout_->removeWidget(resultWidget_);
  resultWidget_->hide();
  // deleteLater defers the deletion to the event loop; clearing the pointer lets the next result
  // page take its place.
  resultWidget_->deleteLater();
  resultWidget_ = nullptr;
}

void LumoDetectorClientWidget::onDetectorManagerCheckFinished() {
  // Set first, so a close from here on no longer asks about a running check.
  finished_ = true;
  DetectorManager* manager = LumoDetectorCore::instance()->getDetectorManager();
  const int mode = manager->getMode();
  const bool sequence = manager->isPriorityListPassed();
  const bool independent = manager->isMainListPassed();
  removeResultWidget();
  LUMO_INFO("checkFinish detect_task_type:%d sequence_check_result:%d independent_check_result:%d", mode,
            sequence ? 1 : 0, independent ? 1 : 0);
  // Written after the line above: whoever waits for the end of the chain finds both.
  if (mode == DetectorBase::kModeFull)
    writeResultFile(LumoDetectorSettings::instance().GetEnvDetectFilePath(), manager->getAllDetectors());

  // A driver-update run with its priority list passed shows the no-driver page.
  if (mode == DetectorBase::kModeDriverUpdate && sequence) {
    showNoDriverForUpgradePage();
    return;
  }
  // Simulate mode shows no result page.
  if (mode == DetectorBase::kModeSimulate) return;
  // Full and Qt-render runs show success only when both lists passed; for example, sequence true
  // with independent false falls through to the failure search.
  if ((mode == DetectorBase::kModeFull || mode == DetectorBase::kModeQtRender) && sequence && sequence == independent) {
    showSuccessPage();
    return;
  }

  // A failed priority list names its failing type directly. If it passed, the failure is the first
  // unsuccessful result item, or NoneCheck if every item succeeded.
  int failedType = manager->currentPriorityType();
  if (sequence) {
    failedType = NoneCheck;
    for (const auto& item : manager->getResultItems()) {
      if (item->success) continue;
      failedType = item->type;
      break;
    }
  }
  // A type the manager has no detector for falls back to the success page.
  if (!manager->getDetector(static_cast<DetectorType>(failedType))) {
    showSuccessPage();
    return;
  }
  LUMO_INFO("lastDetectorType:%d", failedType);
  showFailurePage(failedType);
}

// The shared tail of every result page: the page joins the result host, its bar becomes current
// and the stack switches; callers set the content height themselves.
void LumoDetectorClientWidget::showResult(QWidget* widget, QWidget* bar, const char* pageName) {
  resultHostLayout_->addWidget(widget);
  resultWidget_ = widget;
  loading_->setLoadStatus(1);
  actionBars_->setCurrentWidget(bar);
  stack_->setCurrentWidget(resultPage_);
  pageName_ = QString::fromLatin1(pageName);
  LumoDetectorCore::instance()->reportPageExposure(pageName_);
}

void LumoDetectorClientWidget::showSuccessPage() {
  setContentHeight(kResultHeight);
  showResult(new DetectorSuccessResultWidget(), successBar_, "success");
  pagesChanged();
}

void LumoDetectorClientWidget::showNoDriverForUpgradePage() {
  auto* page = new CheckUpdateDriverNoConfig();
  // The height sums the page's own height, the loading widget's and the action bar, read before
  // the page is placed.
  const int height = page->height() + loading_->height() + kActionBarHeight;
  showResult(page, successBar_, "no_driver_for_upgrade");
  setContentHeight(height);
}

bool LumoDetectorClientWidget::showFailurePage(int failedType) {
  LumoDetectorCore* core = LumoDetectorCore::instance();
  DetectorBase* detector = core->getDetectorManager()->getDetector(static_cast<DetectorType>(failedType));
  switch (failedType) {
    case UnknownCard: {
      auto* page = new UnknowGraphicsCardResultWidget();
      setContentHeight(textPageHeight(page));
      // The error bar's mode is the failing check's type.
      errorBar_->setMode(UnknownCard);
      // The host starts without acceleration from now on: on disk before the page shows.
      core->disableHardwareAcceleration();
      showResult(page, errorBar_, "unknow_vendor_card");
      return true;
    }
    case UseDescreteGraphicsCard: {
      auto* page = new UseDescreteGraphicsCardResultWidget();
      setContentHeight(textPageHeight(page));
      // The update-driver bar uses mode 1 for the discrete card page and mode 2 for the driver
      // update page.
      updateDriverBar_->setMode(1);
      showResult(page, updateDriverBar_, "use_descrete_card");
      return true;
    }
    case CheckGraphcisDriverUpdate: {
      auto* page = new CheckGraphicsDriverUpdateResultWidget();
      std::int32_t updateType = kUpdateOpenVendorPage;
      std::int32_t isWhiteList = 0;
      DriverDownloadConfig offered;
      QString cardModel;
      QString currentDate;
      // Without the update detector the page gets the defaults: open-vendor-page type, no model
      // and no dates.
      if (auto* update = qobject_cast<GraphicsDriverUpdateDetector*>(detector)) {
        updateType = update->updateType();
        isWhiteList = update->isWhiteList();
        offered = update->driverConfig();
        // The detector's card name is preferred; the offered driver's name fills in when it is
        // empty.
        cardModel = update->cardName().isEmpty() ? offered.name : update->cardName();
        GraphicsDeviceInfo card;
        // The current driver date appears only when the card's info is found.
        if (UpdateDriver::instance().getDeviceInfo(update->vendorId(), update->deviceId(), card))
          currentDate = QString::fromStdString(card.driverDateText);
      }
      page->setDriverInfo(cardModel, currentDate, offered.date, updateType, isWhiteList);
      updateDriverBar_->setMode(2);
      updateDriverBar_->setDriverInfo(updateType, offered.url, offered.originDownloadPage, offered);
      setContentHeight(loading_->height() + page->height() + kActionBarHeight);
      showResult(page, updateDriverBar_, "update_driver");
      return true;
    }
    case LumoCheckOpenHWDecode: {
      auto* page = new LumoCheckHWDecodeResultWidget();
      takeDetectorTexts(page, *detector);
      setContentHeight(textPageHeight(page));
      errorBar_->setMode(LumoCheckOpenHWDecode);
      showResult(page, errorBar_, "lumo_hw_check_fail");
      return true;
    }
    case Qt6RenderEnvironment: {
      auto* page = new QtRenderEnvResultWidget();
      takeDetectorTexts(page, *detector);
      setContentHeight(textPageHeight(page));
      errorBar_->setMode(Qt6RenderEnvironment);
      showResult(page, errorBar_, "qt6_env_check_fail");
      return true;
    }
    case NvSettingsCheck: {
      auto* page = new NvSettingResultWidget(core->isByUser());
      takeDetectorTexts(page, *detector);
      // Its texts are longer than the other pages': the window grows to hold them.
      setContentHeight(textPageHeight(page));
      showResult(page, nvSettingBar_, "nv_setting");
      return true;
    }
    default:
      // Unhandled types return false without showing a page.
      return false;
  }
}

void LumoDetectorClientWidget::onDownloadAndInstallDriver() {
  LUMO_INFO("onDownloadAndInstallDriver");
  LumoDetectorCore* core = LumoDetectorCore::instance();
  // The flow widget is built once, from the update detector's card and offered driver, and reused
  // on later visits; each visit reopens the download note.
  if (!installWidget_) {
    DetectorBase* detector = core->getDetectorManager()->getDetector(CheckGraphcisDriverUpdate);
    auto* update = qobject_cast<GraphicsDriverUpdateDetector*>(detector);
    if (!update) {
      LUMO_ERROR("no driver update check to install from");
      return;
    }
    installWidget_ =
        new DownloadAndInstallDriverWidget(update->vendorId(), update->deviceId(), update->driverConfig(), installPage_);
    installPage_->layout()->addWidget(installWidget_);
    connect(installWidget_, &DownloadAndInstallDriverWidget::sizeUpdate, this, [this] {
      // The height follows the flow only while its page is current, so a hidden flow's size change
      // leaves the window alone.
      if (installWidget_ && stack_->currentWidget() == installPage_) setContentHeight(installWidget_->neededHeight());
    });
    // Closing goes the window's way: its question, then the quit path (which starts the host unless started by the user).
    connect(installWidget_, &DownloadAndInstallDriverWidget::closeRequested, this, [this] { window()->close(); });
    connect(installWidget_, &DownloadAndInstallDriverWidget::startHostRequested, this, [this] {
      LumoDetectorCore* core = LumoDetectorCore::instance();
      // The host is launched only if not already started; the window then closes through the
      // normal close path.
      if (!core->hostStarted()) core->launchHost();
      window()->close();
    });
    connect(installWidget_, &DownloadAndInstallDriverWidget::closeButtonEnabled, this,
            [](bool enabled) { LumoDetectorCore::instance()->setCloseButtonEnabled(enabled); });
  }
  pageName_ = QStringLiteral("install_driver");
  stack_->setCurrentWidget(installPage_);
  installWidget_->showDownloadTips();
}

bool LumoDetectorClientWidget::ask(const char* textKey, bool withCancel) {
  // One box at a time: a close that comes while one is up is refused, not asked again.
  if (asking_) return false;
  asking_ = true;
  // exec runs a nested event loop, so close requests can arrive while the box is up.
  QMessageBox box(QMessageBox::NoIcon, QString(), i18n::translate(textKey), QMessageBox::NoButton, window());
  box.setTextFormat(Qt::PlainText);
  // With Cancel present, Confirm takes the Yes role; on its own it takes the Accept role and the
  // buttons are centred.
  QPushButton* sure = box.addButton(i18n::translate("sure"), withCancel ? QMessageBox::YesRole : QMessageBox::AcceptRole);
  if (withCancel) box.addButton(i18n::translate("cancel"), QMessageBox::NoRole);
  else if (auto* buttons = box.findChild<QDialogButtonBox*>()) buttons->setCenterButtons(true);
  box.exec();
  asking_ = false;
  // Only Confirm in a box with Cancel allows the close; a note-only box always returns false, so
  // the user has to wait.
  return withCancel && box.clickedButton() == sure;
}

bool LumoDetectorClientWidget::allowClose() {
  const LumoDetectorSettings& switches = LumoDetectorSettings::instance();
  // With the switch off no checks run, so closing never asks.
  if (!switches.GetEnvDetectorSwitch()) return true;
  if (!LumoDetectorCore::instance()->isResetGraphicsDevice()) {
    // While checks run, CanQuitOnLoading decides between a Confirm/Cancel question and a note that
    // only says to wait.
    if (!finished_) {
      if (switches.CanQuitOnLoading()) return ask("pc_detecting_environment_are_you_sure_you_want_to_exit?", true);
      return ask("pc_env_test_and_wait", false);
    }
    // After the checks, a close asks only while the install flow reports that it cannot close.
    if (!installWidget_ || installWidget_->canClose()) return true;
    return ask("pc_installing_the_driver_are_you_sure_you_want_to_exit?", true);
  }
  // In reset mode, closing is free only once the reset widget exists and has finished.
  if (resetWidget_ && resetWidget_->isFinished()) return true;
  return ask("pc_graphic_card_resetting_and_sure_to_exit", true);
}

void LumoDetectorClientWidget::onCloseBtnClicked() {
  LumoDetectorCore* core = LumoDetectorCore::instance();
  const bool byUser = core->isByUser();
  // In reset mode the reset page alone starts the host, once, at the user's level. A reset
  // under way runs to its end: its outcome is reported (and the host started) before we quit.
  if (resetWidget_ && resetWidget_->onWindowClosing()) {
    connect(resetWidget_, &ResetGraphicsDevice::resetFinished, this, [this] { onCloseBtnClicked(); },
            Qt::SingleShotConnection);
    return;
  }
  // A host already started, or reset mode, means nothing here launches it.
  const bool hostHandled = core->hostStarted() || core->isResetGraphicsDevice();
  // The install flow stops its download or unzip and reports how far it got, whichever way we quit.
  if (installWidget_) installWidget_->onWindowClosing();
  // With the driver-check switch off and no user start, the host is launched and the process quits
  // without clearing the running flag or reporting the click.
  if (!LumoDetectorSettings::instance().GetVideoDriverCheckSwitch() && !byUser) {
    LUMO_INFO("function switch is false and not by user");
    if (!hostHandled) core->launchHost();
    // Without checks there is nothing queued and this quits at once; a reset's outcome still leaves.
    core->quitAfterTelemetry(kQuitTimeoutMs);
    return;
  }
  // Clears the detector-running config value; a failed write is only logged and the quit
  // continues.
  if (!writeConfig(config_files::kDetectorRunning, 0)) LUMO_WARN("write detector failed");
  // The close click is reported only when no install flow was ever opened.
  if (!installWidget_) core->reportBtnClick(pageName_, QStringLiteral("close_event"));
  // A user-started run leaves the host alone; otherwise it is launched unless already handled.
  if (!byUser && !hostHandled) core->launchHost();
  core->quitAfterTelemetry(kQuitTimeoutMs);
}
