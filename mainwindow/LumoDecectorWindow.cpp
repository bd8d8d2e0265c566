#include "mainwindow/LumoDecectorWindow.h"

#include <QApplication>
#include <QIcon>

#include "mainwindow/LumoTitleBar.h"
#include "resources/LumoResources.h"

namespace {

constexpr int kWindowWidth = 410;
constexpr QSize kTitleIconSize(26, 26);

}  // namespace

QString LumoDecectorWindow::environmentTestTitle() { return QStringLiteral("Environment testing"); }

LumoDecectorWindow::LumoDecectorWindow(QWidget* parent) : LumoMainWindow_Win(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowIcon(QApplication::windowIcon());
  setWindowTitle(environmentTestTitle());
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
}

void LumoDecectorWindow::setVisible(bool visible) {
  if (visible && !initialised_) {
    initialised_ = true;
    buildOnFirstShow();
  }
  LumoMainWindow_Win::setVisible(visible);
}

void LumoDecectorWindow::buildOnFirstShow() {
  lumo::initResources();
  setFocusPolicy(Qt::StrongFocus);
  setFixedWidth(kWindowWidth);
  buildFrame(LumoTitleBar::CloseButton);
  titleBar()->setIcon(QIcon(QStringLiteral(":/skins/default/AppIcon_zd.ico")), kTitleIconSize);
  titleBar()->setTitle(environmentTestTitle());
  titleBar()->raise();
  connect(this, &LumoMainWindow_Win::closeBtnClicked, this, &QWidget::close);
}
