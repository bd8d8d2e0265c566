#pragma once

#include "detectors/DetectorWindow.h"
#include "mainwindow/LumoMainWindow_Win.h"

class LumoDetectorClientWidget;

// The detector's main window. Its frame is built on the first show; in the
// window mode that show also creates the client widget, which runs the checks
// and shows their pages.
class LumoDecectorWindow : public LumoMainWindow_Win, public IDetectorWindow {
  Q_OBJECT

 public:
  explicit LumoDecectorWindow(QWidget* parent = nullptr);
  ~LumoDecectorWindow() override;

  // The text of "pc_environment_test".
  static QString environmentTestTitle();

  // Makes this the window of the window mode: its first show creates the
  // client widget, and the coordinator's quit request runs the client's quit
  // path. Without it the window is its frame only.
  void enableDetection();

  void setVisible(bool visible) override;
  void setContentHeight(int height) override;
  void setCloseButtonEnabled(bool enabled) override;
  LumoDetectorClientWidget* client() const { return client_; }

 protected:
  // Closing asks the client whether it may, then the coordinator to quit; the
  // window itself is only ever hidden.
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildOnFirstShow();
  void createClient();

  bool initialised_ = false;
  bool detection_ = false;
  LumoDetectorClientWidget* client_ = nullptr;
};
