#pragma once

#include <QWidget>

class QTimeLine;

// The 20 x 20 spinner: a white 300-degree ring on a dark disc, once round
// every 2000 ms; red-based when stopped.
class LumoDetectorLoadingIcon : public QWidget {
  Q_OBJECT

 public:
  explicit LumoDetectorLoadingIcon(QWidget* parent = nullptr);

  void setSpinning(bool spinning);
  bool isSpinning() const { return spinning_; }
  QTimeLine* timeLine() const { return timeLine_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool spinning_ = true;
  QTimeLine* timeLine_;
};
