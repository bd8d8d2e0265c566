/*
 * Shows the driver install page. While the installer runs it shows only the Installing title and
 * the driver rows. Afterwards it shows an outcome title with Confirm and a host-start button,
 * whose clicks are forwarded as confirm and startHost.
 */
#include "mainwindow/DriverInstallWidget.h"

#include <QLabel>
#include <QPushButton>

#include "i18n/Translate.h"

DriverInstallWidget::DriverInstallWidget(QWidget* parent) : DriverFlowPage(parent) {
  title_ = addTitle();
  addDriverRows();
  sure_ = addButton(false);
  start_ = addButton(true);
  connect(sure_, &QPushButton::clicked, this, &DriverInstallWidget::confirm);
  connect(start_, &QPushButton::clicked, this, &DriverInstallWidget::startHost);
  // The page opens in the installing view with both buttons hidden.
  showInstalling();
}

void DriverInstallWidget::showInstalling() {
  title_->setText(i18n::translate("pc_installing"));
  setButton(sure_, {});
  setButton(start_, {});
  Q_EMIT contentChanged();
}

void DriverInstallWidget::showOutcome(Outcome outcome) {
  const char* title = "pc_driver_installed_successfully";
  const char* start = "pc_start_now";
  // Failed and NotStarted also switch the start button to its still-to-start wording;
  // InstalledRestartHost changes only the title.
  switch (outcome) {
    case Outcome::Installed:
      break;
    case Outcome::InstalledRestartHost:
      title = "pc_driver_installation_success_restart_orvena";
      break;
    case Outcome::Failed:
      title = "pc_driver_installation_failed_please_feedback";
      start = "pc_still_to_start";
      break;
    case Outcome::NotStarted:
      title = "pc_failed_to_start_the_driver_installation";
      start = "pc_still_to_start";
      break;
  }
  title_->setText(i18n::translate(title));
  setButton(sure_, i18n::translate("sure"));
  setButton(start_, i18n::translate(start));
  Q_EMIT contentChanged();
}
