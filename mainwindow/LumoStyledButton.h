#pragma once

#include <QIcon>
#include <QPushButton>
#include <QString>

// A push button that paints its icon itself: the style draws the background,
// then the icon pixmap is centred at the icon size, in the mode that matches
// the button's state (pressed: Selected, hovered: Active, disabled: Disabled).
class LumoStyledButton : public QPushButton {
  Q_OBJECT

 public:
  explicit LumoStyledButton(const QIcon& icon, QWidget* parent = nullptr);

  // A name that does not start with ':' is taken from ":/skins/default/".
  static QString skinFile(const QString& name);
  // An icon from up to four skin files; an empty name is skipped.
  static QIcon skinIcon(const QString& normal, const QString& hover = {}, const QString& pressed = {},
                        const QString& disabled = {});

  // The icon mode the button paints in now.
  QIcon::Mode iconMode() const;
  bool isHovered() const { return hovered_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool hovered_ = false;
};
