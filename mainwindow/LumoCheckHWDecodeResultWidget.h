#pragma once

#include "mainwindow/DetectorTextResultWidget.h"

// The page of a failed engine hardware check; it shows the detector's texts.
class LumoCheckHWDecodeResultWidget : public DetectorTextResultWidget {
  Q_OBJECT

 public:
  explicit LumoCheckHWDecodeResultWidget(QWidget* parent = nullptr);
};
