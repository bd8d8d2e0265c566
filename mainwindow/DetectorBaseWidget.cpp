/*
 * Lays out two stacked areas with no margins or spacing: the content widget on top and a bottom
 * widget fixed at 40 pixels. Each area sits inside its own nested vertical layout.
 */
#include "mainwindow/DetectorBaseWidget.h"

#include <QVBoxLayout>

DetectorBaseWidget::DetectorBaseWidget(QWidget* parent)
    : QWidget(parent), content_(new QWidget(this)), bottom_(new QWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (QWidget* area : {content_, bottom_}) {
    auto* areaLayout = new QVBoxLayout();
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(0);
    area->setContentsMargins(0, 0, 0, 0);
    areaLayout->addWidget(area);
    layout->addLayout(areaLayout);
  }
  // Only the bottom area has a fixed height, so all extra height goes to the content area.
  bottom_->setFixedHeight(40);
}

QSize DetectorBaseWidget::sizeHint() const {
  // With a parent, the hint is the parent's current size; without one, it falls back to the usual
  // layout-based hint.
  if (parentWidget()) return parentWidget()->size();
  return QWidget::sizeHint();
}
