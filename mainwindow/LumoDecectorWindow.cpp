/*
 * Builds the detector's main window lazily: the frame, the title bar and, when detection is
 * enabled, the client widget are created on the first show. A close is routed through the client's
 * allowClose and then the core's quit request. The core's aboutQuit hides the window and runs the
 * client's quit path. The client's content height sets the window's fixed height.
 */
#include "mainwindow/LumoDecectorWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>

#include "detectors/LumoDetectorCore.h"
#include "i18n/Translate.h"
#include "mainwindow/LumoDetectorClientWidget.h"
#include "mainwindow/LumoTitleBar.h"
#include "mainwindow/LumoTitleBarButton.h"
#include "resources/LumoResources.h"

namespace {

constexpr int kWindowWidth = 410;
constexpr int kFrameHeight = 84;
constexpr int kContentMargins = 48;
constexpr int kFirstContentHeight = 200;
constexpr QSize kTitleIconSize(26, 26);

}  // namespace

QString LumoDecectorWindow::environmentTestTitle() { return i18n::translate("pc_environment_test"); }

LumoDecectorWindow::LumoDecectorWindow(QWidget* parent) : LumoMainWindow_Win(parent) {
  // Qt deletes the window once a close event is accepted.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowIcon(QApplication::windowIcon());
  setWindowTitle(environmentTestTitle());
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
}

void LumoDecectorWindow::enableDetection() {
  // A second call would connect aboutQuit again; the flag keeps a single connection.
  if (detection_) return;
  detection_ = true;
  LumoDetectorCore* core = LumoDetectorCore::instance();
  core->setMainWindow(this);
  // The window goes at once; the client's quit path keeps the process until telemetry has drained.
  connect(core, &LumoDetectorCore::aboutQuit, this, [this] {
    hide();
    if (client_) client_->onCloseBtnClicked();
    else LumoDetectorCore::instance()->quitAfterTelemetry();
  });
}

LumoDecectorWindow::~LumoDecectorWindow() {
  if (detection_) LumoDetectorCore::instance()->setMainWindow<LumoDecectorWindow>(nullptr);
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
  // Without enableDetection before the first show, no client is ever created and closing falls to
  // the base class.
  if (detection_) createClient();
  connect(this, &LumoMainWindow_Win::closeBtnClicked, this, &QWidget::close);
}

void LumoDecectorWindow::createClient() {
  client_ = new LumoDetectorClientWidget(this);
  contentRow()->addWidget(client_);
  setContentHeight(kFirstContentHeight);
}

void LumoDecectorWindow::closeEvent(QCloseEvent* event) {
  if (!client_) {
    LumoMainWindow_Win::closeEvent(event);
    return;
  }
  // With a client the close is always ignored; quitting happens only through the core.
  event->ignore();
  // Once the quit is under way a close has nothing left to ask.
  if (LumoDetectorCore::instance()->quitRequested()) return;
  if (client_->allowClose()) LumoDetectorCore::instance()->requestQuit();
}

void LumoDecectorWindow::setContentHeight(int height) {
  // The frame height is added: content of 200 gives a fixed window height of 284, and the client
  // is 48 pixels narrower than the window.
  setFixedHeight(height + kFrameHeight);
  if (client_) client_->setFixedSize(width() - kContentMargins, height);
}

void LumoDecectorWindow::setCloseButtonEnabled(bool enabled) {
  if (titleBar() && titleBar()->closeButton()) titleBar()->closeButton()->setEnabled(enabled);
}
