#pragma once

#include "mainwindow/DriverProgressPage.h"

// The driver package download: progress while it runs, then "Downloaded" or
// the error view with "Try again".
class DownloadPageWidget : public DriverProgressPage {
  Q_OBJECT

 public:
  explicit DownloadPageWidget(QWidget* parent = nullptr);

  void showDownloading() { showRunning(); }
  void setProgress(qint64 received, qint64 total);
};
