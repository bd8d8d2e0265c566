#pragma once

#include <QWidget>

class LumoDetectorLoadingIcon;

// A small grey box with the spinner, turning while it is shown.
class LumoDetectorRecheckWidget : public QWidget {
  Q_OBJECT

 public:
  explicit LumoDetectorRecheckWidget(QWidget* parent = nullptr);
  LumoDetectorLoadingIcon* icon() const { return icon_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  LumoDetectorLoadingIcon* icon_;
};
