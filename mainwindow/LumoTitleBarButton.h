#pragma once

#include <QColor>

#include "mainwindow/LumoStyledButton.h"

// A title-bar button: no bevel of its own (the bar shows through) and no
// keyboard focus. Its two colours are the text colours, normal and hovered,
// of a button that shows text instead of an icon.
class LumoTitleBarButton : public LumoStyledButton {
  Q_OBJECT

 public:
  explicit LumoTitleBarButton(const QIcon& icon, QWidget* parent = nullptr);

  QColor normalColor() const { return normalColor_; }
  QColor hoverColor() const { return hoverColor_; }

 private:
  QColor normalColor_{QStringLiteral("#C7CACF")};
  QColor hoverColor_{QStringLiteral("#B2B4B8")};
};
