#pragma once

#include "mainwindow/LumoTitleBarButton.h"

// A title-bar button with a second icon; the index chooses which one shows
// (0 the first, 1 the second).
class LumoTitleBarMultiIconButton : public LumoTitleBarButton {
  Q_OBJECT

 public:
  LumoTitleBarMultiIconButton(const QIcon& icon, const QIcon& secondIcon, QWidget* parent = nullptr);

  int index() const { return index_; }
  void setIndex(int index);
  QIcon secondIcon() const { return secondIcon_; }

 private:
  QIcon firstIcon_;
  QIcon secondIcon_;
  int index_ = 0;
};
