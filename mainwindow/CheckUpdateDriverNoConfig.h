#pragma once

#include "mainwindow/DetectorTextResultWidget.h"

// The page of a driver-update check that found nothing to install: its
// height is that of its two texts.
class CheckUpdateDriverNoConfig : public DetectorTextResultWidget {
  Q_OBJECT

 public:
  explicit CheckUpdateDriverNoConfig(QWidget* parent = nullptr);
};
