#pragma once

#include <QWidget>

class QPushButton;

// The action bar with two buttons side by side, the primary one first. Each
// button is at least 124 x 28 and grows to the width of its text.
class DetectorTwoButtonBar : public QWidget {
  Q_OBJECT

 public:
  explicit DetectorTwoButtonBar(QWidget* parent = nullptr);

  QPushButton* primaryButton() const { return primary_; }
  QPushButton* secondaryButton() const { return secondary_; }

 protected:
  void setPrimaryText(const QString& text);
  void setSecondaryText(const QString& text);

 private:
  QPushButton* primary_;
  QPushButton* secondary_;
};
