#include "mainwindow/LumoDetectorLoadingIcon.h"

#include <QPainter>
#include <QTimeLine>
#include <QtMath>

namespace {

constexpr int kTurnMs = 2000;
constexpr double kRingRadius = 5.5;

void disc(QPainter& painter, const QColor& color, double radius) {
  painter.setBrush(color);
  painter.drawEllipse(QPointF(0, 0), radius, radius);
}

}  // namespace

LumoDetectorLoadingIcon::LumoDetectorLoadingIcon(QWidget* parent)
    : QWidget(parent), timeLine_(new QTimeLine(kTurnMs, this)) {
  setFixedSize(20, 20);
  connect(timeLine_, &QTimeLine::valueChanged, this, [this] { update(); });
  connect(timeLine_, &QTimeLine::finished, this, [this] {
    if (spinning_) timeLine_->start();
  });
}

void LumoDetectorLoadingIcon::setSpinning(bool spinning) {
  spinning_ = spinning;
  if (spinning) timeLine_->start();
  else timeLine_->stop();
  update();
}

void LumoDetectorLoadingIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  painter.setPen(Qt::NoPen);
  const int angle = static_cast<int>(timeLine_->currentValue() * 360);
  const QColor base = spinning_ ? QColor(0x191919) : QColor(0xc30000);
  disc(painter, base, 5);
  disc(painter, base, 9);
  painter.setBrush(Qt::white);
  painter.drawPie(QRectF(-6, -6, 12, 12), -angle * 16, -300 * 16);
  for (const int end : {angle, angle + 300}) {
    const double radians = qDegreesToRadians(static_cast<double>(end));
    painter.drawEllipse(QPointF(kRingRadius * std::cos(radians), kRingRadius * std::sin(radians)), 0.5, 0.5);
  }
  disc(painter, base, 5);
}
