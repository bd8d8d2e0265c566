#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

#include "mainwindow/LumoMsgWindow.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "tests/kit/TempHome.h"

// The quit message (1025) ends the process; that path is run against the real
// program by the mode tests. Here: everything short of it.

namespace {

std::string uniqueName(const char* stem) {
  return std::string(stem) + "-" + std::to_string(QCoreApplication::applicationPid());
}

// Sends from another thread, since the send waits for this thread's window to answer.
platform::SendResult sendWhileSpinning(const std::string& name, unsigned message) {
  std::atomic<bool> done{false};
  platform::SendResult result = platform::SendResult::Failed;
  std::thread sender([&] {
    result = platform::current().processes().sendMessage(name, message, 3000);
    done = true;
  });
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done) loop.quit();
  });
  poll.start(10);
  loop.exec();
  sender.join();
  return result;
}

}  // namespace

TEST(LumoMsgWindow, IsAHiddenNativeWindowReachableByItsName) {
  lumo::testkit::TempHome home;
  const std::string name = uniqueName("msgWindowTest");
  {
    LumoMsgWindow window(QString::fromStdString(name));
    EXPECT_EQ(window.windowTitle().toStdString(), name);
    EXPECT_EQ(window.name().toStdString(), name);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.isWindow());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(10, 10));
    EXPECT_EQ(window.pos(), QPoint(-10000, -10000));
    EXPECT_TRUE(window.testAttribute(Qt::WA_WState_Created));
    EXPECT_NE(window.windowHandle(), nullptr);
    EXPECT_TRUE(window.isReachable());
    EXPECT_TRUE(platform::current().processes().messageWindowExists(name));
  }
  EXPECT_FALSE(platform::current().processes().messageWindowExists(name));
}

TEST(LumoMsgWindow, OtherMessagesAreAnsweredAndIgnored) {
  lumo::testkit::TempHome home;
  const std::string name = uniqueName("msgWindowIgnore");
  LumoMsgWindow window(QString::fromStdString(name));
  ASSERT_TRUE(window.isReachable());

  for (unsigned message : {7u, 0u, LumoMsgWindow::kQuitMessage - 1, LumoMsgWindow::kQuitMessage + 1}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(sendWhileSpinning(name, message), platform::SendResult::Delivered);
  }
  // Still here, and still listening.
  EXPECT_TRUE(platform::current().processes().messageWindowExists(name));
}

TEST(LumoMsgWindow, BuildsEvenWhenThePlatformCannotCreateTheCrossProcessWindow) {
  lumo::testkit::TempHome home;
  // A plain file where the runtime folder belongs: no socket can be made there.
  lumo::testkit::writeFile(home.folder("runtime"), "not a folder");
  const std::string name = uniqueName("msgWindowNoRuntime");
  LumoMsgWindow window(QString::fromStdString(name));
  EXPECT_FALSE(window.isReachable());
  EXPECT_EQ(window.windowTitle().toStdString(), name);
  EXPECT_TRUE(window.testAttribute(Qt::WA_WState_Created));
  EXPECT_FALSE(platform::current().processes().messageWindowExists(name));
}
