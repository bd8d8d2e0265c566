#include "mainwindow/LumoTitleBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "i18n/Translate.h"
#include "mainwindow/LumoTitleBarButton.h"

namespace {

constexpr int kBarHeight = 36;
constexpr QSize kButtonSize(36, 36);
const QColor kBarColor(0x29292d);
const QColor kTitleColor(0x6c6c6c);

}  // namespace

LumoTitleBar::LumoTitleBar(int flags, QWidget* parent) : QWidget(parent), flags_(flags) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  iconLabel_ = new QLabel(this);
  titleLabel_ = new QLabel(this);
  titleLabel_->setFixedHeight(kBarHeight);
  titleLabel_->setTextFormat(Qt::PlainText);  // a catalogue text is never markup
  QPalette palette = titleLabel_->palette();
  palette.setColor(QPalette::WindowText, kTitleColor);
  titleLabel_->setPalette(palette);
  QFont font(QStringLiteral("Microsoft YaHei"));
  font.setPixelSize(11);
  titleLabel_->setFont(font);

  layout->addSpacing(6);
  layout->addWidget(iconLabel_);
  layout->addSpacing(6);
  layout->addWidget(titleLabel_);
  layout->addStretch();

  if (flags_ & MinimizeButton) {
    minimizeButton_ = addButton(LumoStyledButton::skinIcon(
        "titlebar/minimize.svg", "titlebar/minimize-hover.svg", "titlebar/minimize-down.svg"));
    minimizeButton_->setAccessibleName(i18n::translate("minimize"));
    connect(minimizeButton_, &QPushButton::clicked, this, &LumoTitleBar::minimizeClicked);
  }
  if (flags_ & MaximizeButton) {
    maximizeIcon_ = LumoStyledButton::skinIcon("titlebar/maximize.svg", "titlebar/maximize-hover.svg",
                                               "titlebar/maximize-down.svg");
    restoreIcon_ = LumoStyledButton::skinIcon("titlebar/restore.svg", "titlebar/restore-hover.svg",
                                              "titlebar/restore-down.svg");
    maximizeButton_ = addButton(maximizeIcon_);
    connect(maximizeButton_, &QPushButton::clicked, this, &LumoTitleBar::onMaximizeOrRestoreClicked);
  }
  closeButton_ = addButton(LumoStyledButton::skinIcon("titlebar/close.svg", "titlebar/close-hover.svg",
                                                      "titlebar/close-down.svg", "titlebar/close-disable.svg"));
  // Icon-only buttons: assistive tools read what they do.
  closeButton_->setAccessibleName(i18n::translate("close"));
  connect(closeButton_, &QPushButton::clicked, this, &LumoTitleBar::closeClicked);

  setFixedHeight(kBarHeight);
  watchTopLevel();
}

LumoTitleBarButton* LumoTitleBar::addButton(const QIcon& icon) {
  auto* button = new LumoTitleBarButton(icon, this);
  button->setIconSize(kButtonSize);
  button->setFixedSize(kButtonSize);
  layout()->addWidget(button);
  return button;
}

void LumoTitleBar::setIcon(const QIcon& icon, const QSize& size) {
  icon_ = icon;
  iconSize_ = size;
  iconLabel_->setFixedSize(size);
  iconLabel_->setPixmap(icon.pixmap(size, devicePixelRatioF()));
}

void LumoTitleBar::setTitle(const QString& text) {
  title_ = text;
  titleLabel_->setText(text);
}

QSize LumoTitleBar::sizeHint() const { return QSize(60, 40); }

void LumoTitleBar::onMaximizeOrRestoreClicked() {
  if (!window()->isMaximized()) {
    Q_EMIT maximizeClicked();
  } else {
    Q_EMIT restoreClicked();
  }
}

bool LumoTitleBar::event(QEvent* event) {
  // The top-level window can change whenever this bar or an ancestor is re-parented.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) watchTopLevel();
  // A bar that is a window of its own gets the state change directly.
  if (event->type() == QEvent::WindowStateChange && watched_ == this) updateMaximizeIcon();
  return QWidget::event(event);
}

bool LumoTitleBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watched_ && event->type() == QEvent::WindowStateChange) {
    updateMaximizeIcon();
    update();
  }
  return QWidget::eventFilter(watched, event);
}

void LumoTitleBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBarColor);
}

void LumoTitleBar::watchTopLevel() {
  QWidget* topLevel = window();
  if (topLevel == watched_) return;
  if (watched_) watched_->removeEventFilter(this);
  watched_ = topLevel;
  if (watched_ && watched_ != this) watched_->installEventFilter(this);
  updateMaximizeIcon();
}

void LumoTitleBar::updateMaximizeIcon() {
  if (!maximizeButton_) return;
  const bool maximized = window()->isMaximized();
  maximizeButton_->setIcon(maximized ? restoreIcon_ : maximizeIcon_);
  // The name follows the icon: it says what a press does now.
  maximizeButton_->setAccessibleName(i18n::translate(maximized ? "restore" : "maximize"));
}
