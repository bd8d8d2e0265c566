#pragma once

#include "mainwindow/DetectorTextResultWidget.h"

// The page of a card whose vendor is not among the known ones.
class UnknowGraphicsCardResultWidget : public DetectorTextResultWidget {
  Q_OBJECT

 public:
  explicit UnknowGraphicsCardResultWidget(QWidget* parent = nullptr);
};
