#pragma once

#include "detectors/DetectorWindow.h"
#include "mainwindow/LumoMainWindow_Win.h"

class DetectorConfig;

// The detector's main window. Its frame is built on the first show, which
// also brings up the remote configuration and starts the checks.
class LumoDecectorWindow : public LumoMainWindow_Win, public IDetectorWindow {
  Q_OBJECT

 public:
  explicit LumoDecectorWindow(QWidget* parent = nullptr);
  ~LumoDecectorWindow() override;

  // The English text of "pc_environment_test"; the text catalogue will answer this.
  static QString environmentTestTitle();

  void setVisible(bool visible) override;
  void setContentHeight(int height) override;
  void setCloseButtonEnabled(bool enabled) override;

 private Q_SLOTS:
  void onUpdateSetting(bool success);
  void onDetectorManagerCheckFinished();

 private:
  void buildOnFirstShow();
  void startDetection();
  void checkInternal(bool hasRemoteSwitches);

  bool initialised_ = false;
  DetectorConfig* config_ = nullptr;
};
