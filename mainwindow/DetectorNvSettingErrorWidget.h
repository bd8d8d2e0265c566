#pragma once

#include "mainwindow/DetectorTwoButtonBar.h"

// The action bar of the NVIDIA settings page: "OK" repairs the settings,
// "Skip" leaves them; either way the remaining checks run again.
class DetectorNvSettingErrorWidget : public DetectorTwoButtonBar {
  Q_OBJECT

 public:
  explicit DetectorNvSettingErrorWidget(QWidget* parent = nullptr);

 private Q_SLOTS:
  void onPrimaryClicked();
  void onSecondaryClicked();
};
