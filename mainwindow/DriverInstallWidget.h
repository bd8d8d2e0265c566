#pragma once

#include "mainwindow/DriverFlowPage.h"

class QLabel;
class QPushButton;

// The driver install: "Installing..." while the installer runs, then its
// outcome with "Confirm" (close) and a button that starts the host application.
class DriverInstallWidget : public DriverFlowPage {
  Q_OBJECT

 public:
  enum class Outcome { Installed, InstalledRestartHost, Failed, NotStarted };

  explicit DriverInstallWidget(QWidget* parent = nullptr);

  void showInstalling();
  void showOutcome(Outcome outcome);

 Q_SIGNALS:
  void confirm();
  void startHost();

 private:
  QLabel* title_;
  QPushButton* sure_;
  QPushButton* start_;
};
