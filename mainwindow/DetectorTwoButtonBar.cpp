#include "mainwindow/DetectorTwoButtonBar.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <algorithm>

#include "mainwindow/DetectorResultStyles.h"

namespace {

void setTextAndWidth(QPushButton* button, const QString& text) {
  button->setText(text);
  button->ensurePolished();  // the width is measured in the style sheet's font
  const int textWidth = button->fontMetrics().boundingRect(text).width();
  button->setFixedSize(std::max(result_styles::kPairButtonMinWidth, textWidth + result_styles::kPairButtonTextPadding),
                       result_styles::kButtonHeight);
}

}  // namespace

DetectorTwoButtonBar::DetectorTwoButtonBar(QWidget* parent)
    : QWidget(parent), primary_(new QPushButton(this)), secondary_(new QPushButton(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
  primary_->setStyleSheet(QString::fromLatin1(result_styles::kPrimaryButton));
  secondary_->setStyleSheet(QString::fromLatin1(result_styles::kSecondaryButton));
  layout->addWidget(primary_);
  layout->addSpacing(12);
  layout->addWidget(secondary_);
}

void DetectorTwoButtonBar::setPrimaryText(const QString& text) { setTextAndWidth(primary_, text); }
void DetectorTwoButtonBar::setSecondaryText(const QString& text) { setTextAndWidth(secondary_, text); }
