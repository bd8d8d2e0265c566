#include "mainwindow/LumoMsgWindow.h"

#include <cstdlib>
#include <string>

#include "platform/Platform.h"
#include "platform/Processes.h"
#include "system_wrappers/TraceLog.h"

LumoMsgWindow::LumoMsgWindow(const QString& name, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), name_(name) {
  setWindowTitle(name);
  resize(10, 10);
  move(-10000, -10000);
  create();

  std::string error;
  messageWindow_ = platform::current().processes().createMessageWindow(
      name.toStdString(), [this](unsigned message) { onMessage(message); }, &error);
  if (!messageWindow_) {
    LUMO_ERROR("cannot create message window %s: %s", qUtf8Printable(name_), error.c_str());
  }
}

LumoMsgWindow::~LumoMsgWindow() = default;

void LumoMsgWindow::onMessage(unsigned message) {
  if (message == kQuitMessage) {
    LUMO_INFO("message window %s: quit message, exiting", qUtf8Printable(name_));
    // Ends at once, with the children of a check that may still run.
    FlushTrace(300);
    platform::current().processes().terminateCurrentProcess(0);
  }
  LUMO_INFO("message window %s: ignored message %u", qUtf8Printable(name_), message);
}
