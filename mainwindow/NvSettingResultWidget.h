#pragma once

#include "mainwindow/DetectorTextResultWidget.h"

// The page that asks to repair the NVIDIA driver settings. Started by the user from
// the host's menu, it also says to restart the host afterwards.
class NvSettingResultWidget : public DetectorTextResultWidget {
  Q_OBJECT

 public:
  explicit NvSettingResultWidget(bool startedByUser, QWidget* parent = nullptr);
};
