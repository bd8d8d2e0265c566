#pragma once

#include <QWidget>

class QPushButton;

// The action bar of the success and no-driver pages: "Confirm" ends the run.
class LumoDetectorSuccessWidget : public QWidget {
  Q_OBJECT

 public:
  explicit LumoDetectorSuccessWidget(QWidget* parent = nullptr);
  QPushButton* button() const { return button_; }

 private Q_SLOTS:
  void onClicked();

 private:
  QPushButton* button_;
};
