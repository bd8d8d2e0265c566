/*
 * Shows one centred, wrapping success message in the teal title style. Equal stretches on both
 * sides keep it horizontally centred in the page.
 */
#include "mainwindow/DetectorSuccessResultWidget.h"

#include <QHBoxLayout>
#include <QLabel>

#include "i18n/Translate.h"
#include "mainwindow/DetectorResultStyles.h"

DetectorSuccessResultWidget::DetectorSuccessResultWidget(QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // These stretches, with the one after the label, share the spare width equally, which centres
  // the label.
  layout->addStretch();
  label_->setStyleSheet(QString::fromLatin1(result_styles::kSuccess));
  label_->setTextFormat(Qt::PlainText);
  label_->setAlignment(Qt::AlignCenter);
  label_->setWordWrap(true);
  label_->setText(i18n::translate("pc_your_computer_can_use_clipping_smoothly"));
  layout->addWidget(label_);
  layout->addStretch();
}
