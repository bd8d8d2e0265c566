/*
 * Sets the two buttons' texts and wires each click to the detector core. Both handlers report the
 * click under the "nv_setting" tag. Only the primary one repairs the settings, and both then run
 * the check that follows the NVIDIA settings step.
 */
#include "mainwindow/DetectorNvSettingErrorWidget.h"

#include <QPushButton>

#include "detectors/DetectorManager.h"
#include "detectors/LumoDetectorCore.h"
#include "i18n/Translate.h"

DetectorNvSettingErrorWidget::DetectorNvSettingErrorWidget(QWidget* parent) : DetectorTwoButtonBar(parent) {
  setSecondaryText(i18n::translate("pc_skip_nv_setting_btn"));
  setPrimaryText(i18n::translate("pc_opti_nv_setting_btn"));
  connect(primaryButton(), &QPushButton::clicked, this, &DetectorNvSettingErrorWidget::onPrimaryClicked);
  connect(secondaryButton(), &QPushButton::clicked, this, &DetectorNvSettingErrorWidget::onSecondaryClicked);
}

// The order is report, then repair, then re-check, so that the following check sees the settings
// as optiNvSetting left them.
void DetectorNvSettingErrorWidget::onPrimaryClicked() {
  LumoDetectorCore* core = LumoDetectorCore::instance();
  core->reportBtnClick(QStringLiteral("nv_setting"), QStringLiteral("opti_btn"));
  core->optiNvSetting();
  core->getDetectorManager()->CheckAfterNvSetting();
}

void DetectorNvSettingErrorWidget::onSecondaryClicked() {
  LumoDetectorCore* core = LumoDetectorCore::instance();
  // Reported as "omit_btn"; the settings are left as they are, but the follow-up check still runs.
  core->reportBtnClick(QStringLiteral("nv_setting"), QStringLiteral("omit_btn"));
  core->getDetectorManager()->CheckAfterNvSetting();
}
