#include "mainwindow/DetectorTextResultWidget.h"

#include <QLabel>
#include <QVBoxLayout>

#include "mainwindow/DetectorResultStyles.h"

DetectorTextResultWidget::DetectorTextResultWidget(QWidget* parent)
    : QWidget(parent), titleLabel_(new QLabel(this)), descLabel_(new QLabel(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Only the spacings below: pages size themselves from their texts' heights plus 8, and the
  // style's own spacing on top of that would cut a wrapped title's last line.
  layout->setSpacing(0);
  layout->addSpacing(0);
  titleLabel_->setStyleSheet(QString::fromLatin1(result_styles::kTitle));
  titleLabel_->setTextFormat(Qt::PlainText);
  titleLabel_->setWordWrap(true);
  layout->addWidget(titleLabel_);
  layout->addSpacing(8);
  descLabel_->setStyleSheet(QString::fromLatin1(result_styles::kText));
  descLabel_->setTextFormat(Qt::PlainText);
  descLabel_->setWordWrap(true);
  layout->addWidget(descLabel_);
  layout->addStretch();
}

void DetectorTextResultWidget::setTitle(const QString& text) {
  title_ = text;
  titleLabel_->setText(text);
}

void DetectorTextResultWidget::setDesc(const QString& text) {
  desc_ = text;
  descLabel_->setText(text);
}
