#include "mainwindow/LumoStyledButton.h"

#include <QEnterEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "resources/LumoResources.h"

LumoStyledButton::LumoStyledButton(const QIcon& icon, QWidget* parent) : QPushButton(parent) {
  setIcon(icon);
}

QString LumoStyledButton::skinFile(const QString& name) {
  if (name.startsWith(QLatin1Char(':'))) return name;
  return QStringLiteral(":/skins/default/") + name;
}

QIcon LumoStyledButton::skinIcon(const QString& normal, const QString& hover, const QString& pressed,
                                 const QString& disabled) {
  lumo::initResources();
  QIcon icon;
  const std::pair<const QString*, QIcon::Mode> files[] = {
      {&normal, QIcon::Normal}, {&hover, QIcon::Active}, {&pressed, QIcon::Selected}, {&disabled, QIcon::Disabled}};
  for (const auto& [name, mode] : files) {
    if (!name->isEmpty()) icon.addFile(skinFile(*name), QSize(), mode);
  }
  return icon;
}

QIcon::Mode LumoStyledButton::iconMode() const {
  if (!isEnabled()) return QIcon::Disabled;
  if (isDown()) return QIcon::Selected;
  if (hovered_) return QIcon::Active;
  return QIcon::Normal;
}

void LumoStyledButton::paintEvent(QPaintEvent* event) {
  if (icon().isNull()) {
    QPushButton::paintEvent(event);
    return;
  }
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  painter.drawControl(QStyle::CE_PushButtonBevel, option);

  const QSize size = iconSize();
  const QPixmap pixmap = icon().pixmap(size, devicePixelRatioF(), iconMode(), QIcon::Off);
  QRect target(QPoint(), size);
  target.moveCenter(rect().center());
  painter.drawPixmap(target, pixmap);
}

void LumoStyledButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QPushButton::enterEvent(event);
}

void LumoStyledButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QPushButton::leaveEvent(event);
}
