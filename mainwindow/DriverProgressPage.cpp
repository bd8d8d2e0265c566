/*
 * Runs a progress step's page through three views: running with a zeroed bar, succeeded at 100
 * percent with the done text, and failed with the error text and a Try again button that emits
 * retry.
 */
#include "mainwindow/DriverProgressPage.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "i18n/Translate.h"

DriverProgressPage::DriverProgressPage(const Texts& texts, QWidget* parent) : DriverFlowPage(parent), texts_(texts) {
  title_ = addTitle();
  error_ = addText();
  addDriverRows();
  bar_ = addProgress();
  status_ = addText();
  retry_ = addButton(true);
  connect(retry_, &QPushButton::clicked, this, &DriverProgressPage::retry);
  showRunning();
}

void DriverProgressPage::showRunning() {
  title_->setText(i18n::translate(texts_.title));
  showText(error_, {});
  bar_->show();
  bar_->setValue(0);
  showText(status_, i18n::translate(texts_.running));
  setButton(retry_, {});
  Q_EMIT contentChanged();
}

// Clamped to 0–99, so a value of 100 or above still shows 99 until showSucceeded fills the bar.
void DriverProgressPage::setPercent(int percent) { bar_->setValue(std::clamp(percent, 0, 99)); }

int DriverProgressPage::progress() const { return bar_->value(); }

void DriverProgressPage::showSucceeded() {
  bar_->setValue(100);
  showText(status_, QStringLiteral("100%") + QLatin1Char(' ') + i18n::translate(texts_.done));
  Q_EMIT contentChanged();
}

void DriverProgressPage::showFailed() {
  title_->setText(i18n::translate("pc_error_occurred"));
  showText(error_, i18n::translate(texts_.error));
  // The bar is hidden here and shown again by showRunning.
  bar_->hide();
  showText(status_, {});
  setButton(retry_, i18n::translate("retry_new"));
  Q_EMIT contentChanged();
}
