#include "mainwindow/DownloadPageWidget.h"

#include <algorithm>

DownloadPageWidget::DownloadPageWidget(QWidget* parent)
    : DriverProgressPage({"pc_driver_download", "pc_download_ing", "pc_download_error", "downloading_succeed"}, parent) {}

// A total of 0 or less is unknown: the bar stays at its start.
void DownloadPageWidget::setProgress(qint64 received, qint64 total) {
  if (total <= 0 || received <= 0) return setPercent(0);
  setPercent(static_cast<int>(std::min(received, total) * 100 / total));
}
