#pragma once

#include "detectors/DetectorWindow.h"
#include "mainwindow/LumoMainWindow_Win.h"

class DetectorConfig;
class DetectorManager;

// The detector's main window. Its frame is built on the first show, which
// also brings up the remote configuration and starts the checks.
class LumoDecectorWindow : public LumoMainWindow_Win, public IDetectorWindow {
  Q_OBJECT

 public:
  explicit LumoDecectorWindow(QWidget* parent = nullptr);
  ~LumoDecectorWindow() override;

  // The English text of "pc_environment_test"; the text catalogue will answer this.
  static QString environmentTestTitle();

  // Makes this the window of the window mode: it reports the launch, and its
  // first show brings up the remote configuration and starts the checks.
  // Without it the window is its frame only.
  void enableDetection();

  void setVisible(bool visible) override;
  void setContentHeight(int height) override;
  void setCloseButtonEnabled(bool enabled) override;

 protected:
  // Closing asks the coordinator to quit; the window itself is only ever hidden.
  void closeEvent(QCloseEvent* event) override;

 private Q_SLOTS:
  void onUpdateSetting(bool success);
  void onDetectorManagerCheckFinished();

 private:
  void buildOnFirstShow();
  void startDetection();
  void checkInternal(bool hasRemoteSwitches);
  // The page of the chain's outcome (the pages themselves are still to come).
  void showResultOf(const DetectorManager& manager);

  bool initialised_ = false;
  bool detection_ = false;
  DetectorConfig* config_ = nullptr;
};
