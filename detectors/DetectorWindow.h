#pragma once

// What the coordinator may ask of the detector window.
class IDetectorWindow {
 public:
  virtual ~IDetectorWindow() = default;
  // The window's fixed height becomes height + 84, its content area (width - 48) x height.
  virtual void setContentHeight(int height) = 0;
  virtual void setCloseButtonEnabled(bool enabled) = 0;
};
