#include "mainwindow/LumoTitleBarButton.h"

LumoTitleBarButton::LumoTitleBarButton(const QIcon& icon, QWidget* parent) : LumoStyledButton(icon, parent) {
  setFocusPolicy(Qt::NoFocus);
  setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }"
                               "QPushButton:hover { color: %2; }")
                    .arg(normalColor_.name(), hoverColor_.name()));
}
