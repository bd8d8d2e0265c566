/*
 * Builds the note shown before a driver download: a warning that installing takes long, the driver
 * rows, and buttons forwarding their clicks as accepted or cancelled.
 */
#include "mainwindow/DownloadTipWidget.h"

#include <QLabel>
#include <QPushButton>

#include "i18n/Translate.h"

DownloadTipWidget::DownloadTipWidget(bool cancelVisible, QWidget* parent) : DriverFlowPage(parent) {
  addText()->setText(i18n::translate("pc_tip_it_takes_a_long_time_to_install_patiently"));
  addDriverRows();
  QPushButton* sure = addButton(true);
  QPushButton* cancel = addButton(false);
  setButton(sure, i18n::translate("sure"));
  // An empty text leaves Cancel hidden.
  setButton(cancel, cancelVisible ? i18n::translate("cancel") : QString());
  connect(sure, &QPushButton::clicked, this, &DownloadTipWidget::accepted);
  connect(cancel, &QPushButton::clicked, this, &DownloadTipWidget::cancelled);
}
