#pragma once

#include "mainwindow/DriverProgressPage.h"

// Unpacking a zip package: progress while it runs, then "100%" on the way to
// the install, or the error view with "Try again".
class UnzipPageWidget : public DriverProgressPage {
  Q_OBJECT

 public:
  explicit UnzipPageWidget(QWidget* parent = nullptr);

  void showUnzipping() { showRunning(); }
  void setProgress(int percent) { setPercent(percent); }
};
