#pragma once

#include <QWidget>

// A page of two areas: the content above, a 40-pixel bottom area for its
// buttons. Derived pages fill the two widgets.
class DetectorBaseWidget : public QWidget {
  Q_OBJECT

 public:
  explicit DetectorBaseWidget(QWidget* parent = nullptr);

  QWidget* contentWidget() const { return content_; }
  QWidget* bottomWidget() const { return bottom_; }
  // It fills its parent.
  QSize sizeHint() const override;

 private:
  QWidget* content_;
  QWidget* bottom_;
};
