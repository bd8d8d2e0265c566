#include "mainwindow/LumoDetectorLoadingWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPainter>

#include "i18n/Translate.h"
#include "mainwindow/LumoDetectorLoadingIcon.h"

LumoDetectorLoadingWidget::LumoDetectorLoadingWidget(QWidget* parent)
    : QWidget(parent), text_(i18n::translate("pc_environmental_testing")) {
  setFixedHeight(48);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
}

void LumoDetectorLoadingWidget::setVisible(bool visible) {
  if (visible && !built_) {
    built_ = true;
    buildOnFirstShow();
  }
  QWidget::setVisible(visible);
}

void LumoDetectorLoadingWidget::buildOnFirstShow() {
  movie_ = new QMovie(this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 0, 16, 0);
  layout->setSpacing(6);
  icon_ = new LumoDetectorLoadingIcon(this);
  icon_->setSpinning(true);
  layout->addWidget(icon_);
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setText(text_);
  QPalette palette = label_->palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setColor(group, QPalette::WindowText, QColor(0xd4d4d4));
  label_->setPalette(palette);
  QFont font(QStringLiteral("Microsoft YaHei"));
  font.setPixelSize(10);
  label_->setFont(font);
  layout->addWidget(label_);
}

void LumoDetectorLoadingWidget::setLoadStatus(int status) {
  loadStatus_ = status;
  Q_EMIT loadStatusChanged();
}

void LumoDetectorLoadingWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x404040));
  painter.drawRoundedRect(rect(), 4, 4);
}
