#pragma once

#include "mainwindow/DriverFlowPage.h"

class QLabel;
class QProgressBar;
class QPushButton;

// A step of the driver flow that runs with a progress bar (download, unpacking):
// its title and running text while it runs, "100%" and its done text at the
// end, or the error view with "Try again".
class DriverProgressPage : public DriverFlowPage {
  Q_OBJECT

 public:
  struct Texts {
    const char* title;
    const char* running;
    const char* error;
    const char* done;
  };
  DriverProgressPage(const Texts& texts, QWidget* parent = nullptr);

  void showRunning();
  // Whole percent; 100 only comes with showSucceeded.
  void setPercent(int percent);
  void showSucceeded();
  void showFailed();
  int progress() const;

 Q_SIGNALS:
  void retry();

 private:
  Texts texts_;
  QLabel* title_;
  QLabel* error_;
  QProgressBar* bar_;
  QLabel* status_;
  QPushButton* retry_;
};
