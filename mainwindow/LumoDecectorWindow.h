#pragma once

#include "mainwindow/LumoMainWindow_Win.h"

// The detector's main window. Its frame is built on the first show.
class LumoDecectorWindow : public LumoMainWindow_Win {
  Q_OBJECT

 public:
  explicit LumoDecectorWindow(QWidget* parent = nullptr);

  // The English text of "pc_environment_test"; the text catalogue will answer this.
  static QString environmentTestTitle();

  void setVisible(bool visible) override;

 private:
  void buildOnFirstShow();

  bool initialised_ = false;
};
