#pragma once

#include <QWidget>

class QLabel;

// The page of a check sequence that found nothing to repair.
class DetectorSuccessResultWidget : public QWidget {
  Q_OBJECT

 public:
  explicit DetectorSuccessResultWidget(QWidget* parent = nullptr);
  QLabel* label() const { return label_; }

 private:
  QLabel* label_;
};
