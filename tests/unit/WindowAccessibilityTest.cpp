#include <gtest/gtest.h>

#include <QAccessible>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "mainwindow/LumoTitleBar.h"
#include "mainwindow/LumoTitleBarButton.h"
#include "tests/kit/AtspiDesktop.h"
#include "tests/unit/DetectionRun.h"

// The window as an assistive tool meets it: the real program on a private X
// display and session bus, read and pressed over the accessibility bus. The
// title bar's names are checked in-process too, where the window's state can
// be changed at will.

using lumo::testkit::AtspiDesktop;
using lumo::testkit::AtspiNode;
using namespace detection_run;

namespace {

constexpr char kWindowTitle[] = "Environment testing";
constexpr int kAppTimeoutMs = 30000;

// A control's expected name: its key in the catalogue and the English text shown.
struct Named {
  const char* key;
  const char* english;
};

bool isNamed(const QString& name, const Named& expected) { return name == QLatin1String(expected.english); }

QString accessibleName(QWidget* widget) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  return iface ? iface->text(QAccessible::Name) : QString();
}

class WindowAccessibilityTest : public DetectionRunTest {};

TEST_F(WindowAccessibilityTest, TitleBarReadsAndItsClosePressEndsTheProgramThroughTheQuitPath) {
  Machine machine("healthy-desktop");
  machine.mark();
  const ProgramRun request = AtspiDesktop::accessible(machine.request({"-by_user"}));
  RunningProgram program(request);
  ASSERT_TRUE(program.started());

  const AtspiNode app = AtspiDesktop::waitForApp(request, kAppTimeoutMs);
  ASSERT_FALSE(app.isNull()) << "the program never showed on the accessibility bus\n"
                             << AtspiDesktop::dump().toStdString()
                             << program.standardError().toStdString();
  // The frame is one of the application's windows, found by role and title as a reader lists windows.
  AtspiNode frame;
  ASSERT_TRUE(lumo::testkit::waitUntil(
      [&] {
        for (const AtspiNode& window : app.children()) {
          if (window.role() == "frame" && window.name() == kWindowTitle && window.isShowing()) frame = window;
        }
        return !frame.isNull();
      },
      kAppTimeoutMs, 100))
      << app.dump().toStdString();

  const AtspiNode title = frame.waitFor("label", kWindowTitle, 5000);
  ASSERT_FALSE(title.isNull()) << frame.dump().toStdString();
  EXPECT_EQ(title.text(), kWindowTitle);

  // The title bar holds the title; its buttons each say what they do. This frame has only Close.
  const AtspiNode titleBar = title.parent();
  const Named kButtons[] = {{"close", "Close"}};
  const auto buttons = titleBar.findAll("push button");
  ASSERT_EQ(buttons.size(), std::size(kButtons)) << titleBar.dump().toStdString();
  AtspiNode close;
  for (const Named& expected : kButtons) {
    const AtspiNode button = titleBar.findIf(
        [&](const AtspiNode& node) { return node.role() == "push button" && isNamed(node.name(), expected); });
    EXPECT_FALSE(button.isNull()) << expected.english << " is missing\n" << titleBar.dump().toStdString();
    EXPECT_TRUE(button.isShowing() && button.isEnabled()) << expected.english;
    if (QLatin1String(expected.key) == QLatin1String("close")) close = button;
  }
  ASSERT_FALSE(close.isNull());

  // Where a sighted user sees it: in the title strip, at the right edge of the frame.
  const QRect frameBox = frame.extents();
  const QRect closeBox = close.extents();
  EXPECT_EQ(frameBox.width(), 410);
  EXPECT_TRUE(frameBox.contains(closeBox)) << "frame " << frameBox.x() << "," << frameBox.y() << " close "
                                           << closeBox.x() << "," << closeBox.y();
  EXPECT_EQ(closeBox.right(), frameBox.right());
  EXPECT_LE(closeBox.bottom(), frameBox.top() + 36);

  // Closed once the checks are over: while they run a close asks first.
  ASSERT_TRUE(waitFor([&] { return machine.trace().contains(kChainEnded) || program.waitForExit(0); }, 90000));
  ASSERT_FALSE(program.waitForExit(0)) << "ended by itself\n" << program.standardError().toStdString();
  // Whatever page is up now, no button on it is a nameless one (the page may still be switching).
  const bool allNamed = lumo::testkit::waitUntil(
      [&] {
        for (const AtspiNode& button : frame.findAll("push button")) {
          if (button.isShowing() && button.name().isEmpty()) return false;
        }
        return true;
      },
      3000, 100);
  EXPECT_TRUE(allNamed) << frame.dump().toStdString();
  ASSERT_TRUE(close.press()) << close.actions().join(", ").toStdString();

  ASSERT_TRUE(program.waitForExit(15000)) << "still running after Close\n" << machine.trace().toStdString();
  EXPECT_FALSE(program.crashed());
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_TRUE(machine.trace().contains("window mode ends with 0")) << machine.trace().toStdString();
  expectNothingLeftRunning();
}

// In-process: a bar with every button, through window states in turn. The
// maximise button's name follows what a press would do, on every change.
TEST(TitleBarAccessibility, EveryButtonIsNamedAfterWhatAPressDoesInEachWindowState) {
  QWidget window;
  auto* bar = new LumoTitleBar(LumoTitleBar::MinimizeButton | LumoTitleBar::MaximizeButton, &window);
  (new QVBoxLayout(&window))->addWidget(bar);
  window.resize(410, 120);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  const Named minimize{"minimize", "Minimize"};
  const Named close{"close", "Close"};
  struct Step {
    Qt::WindowState state;
    Named maximizeOrRestore;
  };
  const Step steps[] = {
      {Qt::WindowNoState, {"maximize", "Maximize"}},
      {Qt::WindowMaximized, {"restore", "Restore"}},
      {Qt::WindowNoState, {"maximize", "Maximize"}},
      {Qt::WindowMaximized, {"restore", "Restore"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.maximizeOrRestore.english);
    window.setWindowState(step.state);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMaximized() == (step.state == Qt::WindowMaximized); }, 5000));
    const QString names[] = {accessibleName(bar->minimizeButton()), accessibleName(bar->maximizeButton()),
                             accessibleName(bar->closeButton())};
    EXPECT_TRUE(isNamed(names[0], minimize)) << names[0].toStdString();
    EXPECT_TRUE(isNamed(names[1], step.maximizeOrRestore)) << names[1].toStdString();
    EXPECT_TRUE(isNamed(names[2], close)) << names[2].toStdString();
  }
}

}  // namespace
