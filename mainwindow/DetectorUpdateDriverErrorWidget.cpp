/*
 * Sets the two button texts and acts on clicks for two modes: 1, the discrete-card page, and 2,
 * the driver-update page. setMode and setDriverInfo each store their own value and pick the
 * primary text from what the other has stored. A primary click either starts the host's updater,
 * asks for an in-window download, or opens the vendor's page. A secondary click stops the driver
 * tips for good. Every path except the in-window download ends the process through requestQuit.
 */
#include "mainwindow/DetectorUpdateDriverErrorWidget.h"

#include <QPushButton>

#include "detectors/ConfigFiles.h"
#include "detectors/ConfigKey.h"
#include "detectors/LumoDetectorCore.h"
#include "deviceinfo/UpdateDriver.h"
#include "drivercheck/DriverDownloadConfig.h"
#include "i18n/Translate.h"
#include "mainwindow/WebAddress.h"
#include "system_wrappers/TraceLog.h"

namespace {

// These mode values and the through-host update type of 0 are the ones the header's comments give.
constexpr int kModeDiscreteCard = 1;
constexpr int kModeDriverUpdate = 2;
constexpr std::int32_t kUpdateThroughHost = 0;

}  // namespace

DetectorUpdateDriverErrorWidget::DetectorUpdateDriverErrorWidget(QWidget* parent) : DetectorTwoButtonBar(parent) {
  setSecondaryText(i18n::translate("no_more_tips"));
  setPrimaryText(i18n::translate("pc_upgrade_the_driver"));
  connect(primaryButton(), &QPushButton::clicked, this, &DetectorUpdateDriverErrorWidget::onPrimaryClicked);
  connect(secondaryButton(), &QPushButton::clicked, this, &DetectorUpdateDriverErrorWidget::onSecondaryClicked);
}

QString DetectorUpdateDriverErrorWidget::vendorKeyOf(const DriverDownloadConfig& record) {
  // Only the record's download-page variable is used as the key; nothing else from the record is
  // kept.
  return record.originDownloadPageVariable;
}

void DetectorUpdateDriverErrorWidget::setMode(int mode) {
  mode_ = mode;
  // A mode other than 1 or 2 is stored but leaves the primary text as it was.
  if (mode == kModeDiscreteCard) setPrimaryText(i18n::translate("pc_operation_guide"));
  else if (mode == kModeDriverUpdate)
    setPrimaryText(i18n::translate(updateType_ == kUpdateThroughHost ? "pc_upgrade_the_driver" : "pc_operation_guide"));
}

void DetectorUpdateDriverErrorWidget::setDriverInfo(std::int32_t updateType, const QString& fallbackUrl,
                                                    const QString& addressTemplate,
                                                    const DriverDownloadConfig& record) {
  updateType_ = updateType;
  fallbackUrl_ = fallbackUrl;
  addressTemplate_ = addressTemplate;
  // The key is taken now, so the record need not outlive this call.
  vendorKey_ = vendorKeyOf(record);
  if (mode_ == kModeDiscreteCard) {
    setPrimaryText(i18n::translate("pc_operation_guide"));
  } else if (mode_ == kModeDriverUpdate) {
    // In mode 2, update types other than these three leave the primary text unchanged; any other
    // mode leaves it too.
    if (updateType == kUpdateThroughHost || updateType == kUpdateDownloadPackage)
      setPrimaryText(i18n::translate("pc_upgrade_the_driver"));
    else if (updateType == kUpdateOpenVendorPage)
      setPrimaryText(i18n::translate("pc_go_to_download_official"));
  }
}

void DetectorUpdateDriverErrorWidget::onPrimaryClicked() {
  LumoDetectorCore* core = LumoDetectorCore::instance();
  if (mode_ == kModeDiscreteCard) {
    core->reportTipWndResult(QStringLiteral("checkCable"), true);
    core->reportBtnClick(QStringLiteral("use_descrete_card"), QStringLiteral("ok_btn"));
    return;
  }
  // Mode 0, or any other value, does nothing on a primary click.
  if (mode_ != kModeDriverUpdate) return;
  core->reportTipWndResult(QStringLiteral("checkDriver"), true);
  core->reportBtnClick(QStringLiteral("update_driver"), QStringLiteral("ok_btn"));
  if (updateType_ == kUpdateThroughHost) {
    // The host's updater runs in a new process, and this process asks to quit right after starting
    // it.
    UpdateDriver::instance().UpdateDriverInNewProcess(0);
    core->requestQuit();
    return;
  }
  if (updateType_ == kUpdateDownloadPackage) {
    // The only path that keeps this process running: the listener takes over the download and
    // install.
    Q_EMIT downloadAndInstallDriver();
    return;
  }
  // Every other type opens the vendor's page.
  web_address::open(core->GetDriverOriginDownloadPage(vendorKey_, fallbackUrl_, addressTemplate_));
  core->requestQuit();
}

void DetectorUpdateDriverErrorWidget::onSecondaryClicked() {
  LumoDetectorCore* core = LumoDetectorCore::instance();
  // A failed write is only logged: the tips are still reported and the process still quits.
  if (!writeConfig(config_files::kNotCheckDriverAnyMore, true)) LUMO_WARN("write notCheckDriverAnyMore failed");
  core->recordLastCheckedVersion();
  if (mode_ == kModeDiscreteCard) {
    core->reportTipWndResult(QStringLiteral("checkCable"), false);
    core->reportBtnClick(QStringLiteral("use_descrete_card"), QStringLiteral("no_tips_btn"));
  } else if (mode_ == kModeDriverUpdate) {
    core->reportTipWndResult(QStringLiteral("checkDriver"), false);
    core->reportBtnClick(QStringLiteral("update_driver"), QStringLiteral("no_tips_btn"));
  }
  // Quits in every mode, even when neither report above was made.
  core->requestQuit();
}
