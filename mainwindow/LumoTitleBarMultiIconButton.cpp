#include "mainwindow/LumoTitleBarMultiIconButton.h"

LumoTitleBarMultiIconButton::LumoTitleBarMultiIconButton(const QIcon& icon, const QIcon& secondIcon, QWidget* parent)
    : LumoTitleBarButton(icon, parent), firstIcon_(icon), secondIcon_(secondIcon) {}

void LumoTitleBarMultiIconButton::setIndex(int index) {
  if (index_ == index) return;
  index_ = index;
  setIcon(index_ == 1 ? secondIcon_ : firstIcon_);
}
