#pragma once

#include "mainwindow/DetectorTextResultWidget.h"

// The page of a failed render-environment check; the detector's texts replace the defaults.
class QtRenderEnvResultWidget : public DetectorTextResultWidget {
  Q_OBJECT

 public:
  explicit QtRenderEnvResultWidget(QWidget* parent = nullptr);
};
