#pragma once

#include <QPoint>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;
class LumoTitleBar;

// A frameless top-level window that draws its own frame: a dark background,
// a title row with a LumoTitleBar and a content row. The window is dragged
// with the left button from anywhere on it that does not take the mouse itself.
class LumoMainWindow_Win : public QWidget {
  Q_OBJECT

 public:
  explicit LumoMainWindow_Win(QWidget* parent = nullptr);

  // Null until the frame is built.
  LumoTitleBar* titleBar() const { return titleBar_; }
  QHBoxLayout* titleRow() const { return titleRow_; }
  QHBoxLayout* contentRow() const { return contentRow_; }

  bool isMovable() const { return movable_; }
  void setMovable(bool movable) { movable_ = movable; }
  bool isDragging() const { return dragging_; }

 Q_SIGNALS:
  // For windows that switch to full screen; the frame itself never does.
  void willEnterFullScreen();
  void willExitFullScreen();
  void closeBtnClicked();

 public Q_SLOTS:
  void closeWindow();
  void onTitleBarMaximizeClicked();
  void onTitleBarMinimizeClicked();
  void onTitleBarRestoreClicked();

 protected:
  // Builds the frame once: the title row holding a title bar with `titleBarFlags`
  // (LumoTitleBar::ButtonFlag) and an empty content row with margins 24.
  void buildFrame(int titleBarFlags);

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  LumoTitleBar* titleBar_ = nullptr;
  QVBoxLayout* outerLayout_ = nullptr;
  QHBoxLayout* titleRow_ = nullptr;
  QHBoxLayout* contentRow_ = nullptr;
  bool dragging_ = false;
  bool movable_ = true;
  QPoint pressGlobalPos_;
  QPoint windowPosAtPress_;
};
