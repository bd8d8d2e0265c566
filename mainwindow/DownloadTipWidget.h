#pragma once

#include "mainwindow/DriverFlowPage.h"

// The note before a driver download: installing takes a while and must not be
// cut short. "Confirm" starts the download; "Cancel" shows only where the
// remote switch allows it.
class DownloadTipWidget : public DriverFlowPage {
  Q_OBJECT

 public:
  explicit DownloadTipWidget(bool cancelVisible, QWidget* parent = nullptr);

 Q_SIGNALS:
  void accepted();
  void cancelled();
};
