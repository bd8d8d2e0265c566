#pragma once

#include <QString>
#include <QWidget>

class LumoDetectorLoadingIcon;
class QLabel;
class QMovie;

// The dark strip shown while the checks run: the spinner and "Testing environment...".
class LumoDetectorLoadingWidget : public QWidget {
  Q_OBJECT

 public:
  explicit LumoDetectorLoadingWidget(QWidget* parent = nullptr);

  void setVisible(bool visible) override;
  // 0 loading, 1 done.
  void setLoadStatus(int status);
  int loadStatus() const { return loadStatus_; }
  LumoDetectorLoadingIcon* icon() const { return icon_; }
  QLabel* label() const { return label_; }

 Q_SIGNALS:
  void loadStatusChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildOnFirstShow();

  QString text_;
  QMovie* movie_ = nullptr;
  LumoDetectorLoadingIcon* icon_ = nullptr;
  QLabel* label_ = nullptr;
  int loadStatus_ = 0;
  bool built_ = false;
};
