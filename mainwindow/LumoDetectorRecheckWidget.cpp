#include "mainwindow/LumoDetectorRecheckWidget.h"

#include <QHBoxLayout>
#include <QPainter>

#include "mainwindow/LumoDetectorLoadingIcon.h"

LumoDetectorRecheckWidget::LumoDetectorRecheckWidget(QWidget* parent)
    : QWidget(parent), icon_(new LumoDetectorLoadingIcon(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(icon_, 0, Qt::AlignCenter);
}

void LumoDetectorRecheckWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x505057));
  painter.drawRoundedRect(rect(), 4, 4);
}

void LumoDetectorRecheckWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  icon_->setSpinning(true);
}

void LumoDetectorRecheckWidget::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  icon_->setSpinning(false);
}
