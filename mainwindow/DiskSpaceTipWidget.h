#pragma once

#include "mainwindow/DriverFlowPage.h"

class QLabel;

// Not enough free disk space for a driver download: what is missing, two ways
// to make room, and "Try again".
class DiskSpaceTipWidget : public DriverFlowPage {
  Q_OBJECT

 public:
  explicit DiskSpaceTipWidget(QWidget* parent = nullptr);

  // `spaceBits` as the free-space check answered; the needs in gigabytes.
  void setSpace(int spaceBits, int downloadNeedGb, int systemNeedGb);

 Q_SIGNALS:
  void cleanRecycleBin();
  void openCleanupTool();
  void retry();

 private:
  QLabel* downloadNeed_;
  QLabel* systemNeed_;
};
