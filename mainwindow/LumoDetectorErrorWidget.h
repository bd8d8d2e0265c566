#pragma once

#include <QWidget>

class QPushButton;

// The action bar of the unknown-card (mode 0), engine (3) and render (4)
// pages: one button that reports the user's answer and ends the run.
class LumoDetectorErrorWidget : public QWidget {
  Q_OBJECT

 public:
  explicit LumoDetectorErrorWidget(QWidget* parent = nullptr);

  void setMode(int mode);
  int mode() const { return mode_; }
  QPushButton* button() const { return button_; }

 private Q_SLOTS:
  void onClicked();

 private:
  int mode_ = -1;
  QPushButton* button_;
};
