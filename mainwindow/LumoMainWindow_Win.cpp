#include "mainwindow/LumoMainWindow_Win.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "mainwindow/LumoTitleBar.h"

namespace {

const QColor kFrameColor(0x1b1b1c);
constexpr int kContentMargin = 24;

// A plain widget reads as a filler to assistive tools; this one is the program's window.
QAccessibleInterface* frameAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String("LumoMainWindow_Win") || !object || !object->isWidgetType()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

}  // namespace

LumoMainWindow_Win::LumoMainWindow_Win(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  static const bool installed = [] {
    QAccessible::installFactory(frameAccessible);
    return true;
  }();
  (void)installed;
}

void LumoMainWindow_Win::buildFrame(int titleBarFlags) {
  if (titleBar_) return;

  outerLayout_ = new QVBoxLayout(this);
  outerLayout_->setContentsMargins(0, 0, 0, 0);
  outerLayout_->setSpacing(0);

  titleRow_ = new QHBoxLayout;
  titleRow_->setContentsMargins(0, 0, 0, 0);
  titleRow_->setSpacing(0);
  titleRow_->setAlignment(Qt::AlignTop);
  titleBar_ = new LumoTitleBar(titleBarFlags, this);
  titleRow_->addWidget(titleBar_);
  outerLayout_->addLayout(titleRow_);

  contentRow_ = new QHBoxLayout;
  contentRow_->setContentsMargins(kContentMargin, kContentMargin, kContentMargin, kContentMargin);
  contentRow_->setSpacing(0);
  contentRow_->setAlignment(Qt::AlignBottom);
  outerLayout_->addLayout(contentRow_);

  connect(titleBar_, &LumoTitleBar::maximizeClicked, this, &LumoMainWindow_Win::onTitleBarMaximizeClicked);
  connect(titleBar_, &LumoTitleBar::minimizeClicked, this, &LumoMainWindow_Win::onTitleBarMinimizeClicked);
  connect(titleBar_, &LumoTitleBar::restoreClicked, this, &LumoMainWindow_Win::onTitleBarRestoreClicked);
  connect(titleBar_, &LumoTitleBar::closeClicked, this, &LumoMainWindow_Win::closeBtnClicked);
}

void LumoMainWindow_Win::closeWindow() { close(); }

void LumoMainWindow_Win::onTitleBarMaximizeClicked() { setWindowState(Qt::WindowMaximized | Qt::WindowActive); }

void LumoMainWindow_Win::onTitleBarMinimizeClicked() { setWindowState(Qt::WindowMinimized | Qt::WindowActive); }

void LumoMainWindow_Win::onTitleBarRestoreClicked() {
  setWindowState((windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)) | Qt::WindowActive);
}

void LumoMainWindow_Win::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kFrameColor);
}

void LumoMainWindow_Win::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  dragging_ = true;
  pressGlobalPos_ = event->globalPosition().toPoint();
  windowPosAtPress_ = pos();
  event->accept();
}

void LumoMainWindow_Win::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  if (movable_) move(windowPosAtPress_ + (event->globalPosition().toPoint() - pressGlobalPos_));
  event->accept();
}

void LumoMainWindow_Win::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  dragging_ = false;
  event->accept();
}

void LumoMainWindow_Win::mouseDoubleClickEvent(QMouseEvent* event) {
  // The base turns the double-click into a press, so a drag may start from it.
  QWidget::mouseDoubleClickEvent(event);
  if (event->button() != Qt::LeftButton || !titleBar_ || !titleBar_->hasMaximizeButton()) return;
  if (isMaximized()) {
    onTitleBarRestoreClicked();
  } else {
    onTitleBarMaximizeClicked();
  }
}
