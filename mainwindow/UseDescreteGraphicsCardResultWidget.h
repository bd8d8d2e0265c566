#pragma once

#include "mainwindow/DetectorTextResultWidget.h"

// The page of a monitor that is not driven by the discrete card.
class UseDescreteGraphicsCardResultWidget : public DetectorTextResultWidget {
  Q_OBJECT

 public:
  explicit UseDescreteGraphicsCardResultWidget(QWidget* parent = nullptr);
};
