#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <vector>

#include "mainwindow/LumoDecectorWindow.h"
#include "mainwindow/LumoMainWindow_Win.h"
#include "mainwindow/LumoStyledButton.h"
#include "mainwindow/LumoTitleBar.h"
#include "mainwindow/LumoTitleBarButton.h"
#include "mainwindow/LumoTitleBarMultiIconButton.h"

namespace {

// A frame whose title bar flags the test chooses.
class TestFrame : public LumoMainWindow_Win {
 public:
  explicit TestFrame(int flags) {
    buildFrame(flags);
    resize(410, 236);
  }
};

QColor pixelAt(QWidget& widget, QPoint point) { return widget.grab().toImage().pixelColor(point); }

void showAndWait(QWidget& widget) {
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
}

// Press at `from` (local to `target`), drag by `delta`, release; the events go
// where the real ones would: to the widget under the cursor.
void dragFrom(QWidget* target, QPoint from, QPoint delta) {
  const QPointF local(from);
  const QPointF global(target->mapToGlobal(from));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  for (int step = 1; step <= 2; ++step) {
    const QPointF offset = QPointF(delta) * step / 2;
    QMouseEvent move(QEvent::MouseMove, local + offset, global + offset, Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(target, &move);
  }
  QMouseEvent release(QEvent::MouseButtonRelease, local + QPointF(delta), global + QPointF(delta), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

void doubleClick(QWidget* target, QPoint at) {
  const QPointF local(at);
  const QPointF global(target->mapToGlobal(at));
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    const bool down = type != QEvent::MouseButtonRelease;
    QMouseEvent event(type, local, global, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
  }
}

}  // namespace

// ---- title bar ----

TEST(LumoTitleBar, ShowsTheButtonsItsFlagsAskForInTheirOrder) {
  struct Case {
    int flags;
    bool minimize;
    bool maximize;
  };
  const Case cases[] = {
      {0, false, false}, {LumoTitleBar::CloseButton, false, false}, {LumoTitleBar::MinimizeButton, true, false},
      {LumoTitleBar::MaximizeButton, false, true}, {LumoTitleBar::MinimizeButton | LumoTitleBar::MaximizeButton, true, true},
      {0x7, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    QWidget host;
    host.resize(410, 36);
    auto* bar = new LumoTitleBar(c.flags, &host);
    bar->setIcon(QIcon(":/skins/default/AppIcon_zd.ico"), QSize(26, 26));
    bar->setTitle("Environment testing");
    bar->resize(410, 36);
    bar->layout()->activate();

    ASSERT_NE(bar->closeButton(), nullptr);
    EXPECT_EQ(bar->minimizeButton() != nullptr, c.minimize);
    EXPECT_EQ(bar->maximizeButton() != nullptr, c.maximize);
    EXPECT_EQ(bar->hasMaximizeButton(), c.maximize);

    // Layout: 6, icon, 6, title, stretch, buttons packed against the right edge.
    auto* layout = bar->layout();
    EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    ASSERT_EQ(layout->count(), 5 + int(c.minimize) + int(c.maximize) + 1);
    EXPECT_EQ(layout->itemAt(0)->spacerItem()->sizeHint().width(), 6);
    EXPECT_EQ(layout->itemAt(1)->widget(), bar->iconLabel());
    EXPECT_EQ(layout->itemAt(2)->spacerItem()->sizeHint().width(), 6);
    EXPECT_EQ(layout->itemAt(3)->widget(), bar->titleLabel());
    ASSERT_NE(layout->itemAt(4)->spacerItem(), nullptr);
    EXPECT_EQ(bar->iconLabel()->geometry(), QRect(6, 5, 26, 26));
    EXPECT_EQ(bar->titleLabel()->x(), 38);

    std::vector<LumoTitleBarButton*> buttons;
    if (bar->minimizeButton()) buttons.push_back(bar->minimizeButton());
    if (bar->maximizeButton()) buttons.push_back(bar->maximizeButton());
    buttons.push_back(bar->closeButton());
    int right = 410;
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
      EXPECT_EQ((*it)->geometry(), QRect(right - 36, 0, 36, 36));
      EXPECT_EQ((*it)->iconSize(), QSize(36, 36));
      right -= 36;
    }
  }
}

TEST(LumoTitleBar, HasTheBarMetricsAndTitleStyle) {
  LumoTitleBar bar(LumoTitleBar::CloseButton);
  EXPECT_EQ(bar.sizeHint(), QSize(60, 40));
  EXPECT_EQ(bar.minimumHeight(), 36);
  EXPECT_EQ(bar.maximumHeight(), 36);
  EXPECT_EQ(bar.titleLabel()->height(), 36);
  EXPECT_EQ(bar.titleLabel()->maximumHeight(), 36);
  EXPECT_EQ(bar.titleLabel()->font().family(), "Microsoft YaHei");
  EXPECT_EQ(bar.titleLabel()->font().pixelSize(), 11);
  EXPECT_EQ(bar.titleLabel()->palette().color(QPalette::WindowText), QColor(0x6c6c6c));

  bar.setTitle("Environment testing");
  EXPECT_EQ(bar.titleLabel()->text(), "Environment testing");
  bar.setIcon(QIcon(":/skins/default/AppIcon_zd.ico"), QSize(26, 26));
  EXPECT_EQ(bar.iconLabel()->minimumSize(), QSize(26, 26));
  EXPECT_EQ(bar.iconLabel()->maximumSize(), QSize(26, 26));
  EXPECT_FALSE(bar.iconLabel()->pixmap().isNull());
}

TEST(LumoTitleBar, ButtonsEmitTheirSignalsAndMaximizeTurnsIntoRestore) {
  LumoTitleBar bar(LumoTitleBar::MinimizeButton | LumoTitleBar::MaximizeButton);
  QSignalSpy minimize(&bar, &LumoTitleBar::minimizeClicked);
  QSignalSpy maximize(&bar, &LumoTitleBar::maximizeClicked);
  QSignalSpy restore(&bar, &LumoTitleBar::restoreClicked);
  QSignalSpy close(&bar, &LumoTitleBar::closeClicked);

  bar.minimizeButton()->click();
  bar.maximizeButton()->click();
  EXPECT_EQ(minimize.count(), 1);
  EXPECT_EQ(maximize.count(), 1);
  EXPECT_EQ(restore.count(), 0);

  // The bar is its own window here: once maximised, the same button restores.
  bar.setWindowState(Qt::WindowMaximized);
  bar.maximizeButton()->click();
  EXPECT_EQ(maximize.count(), 1);
  EXPECT_EQ(restore.count(), 1);
  EXPECT_EQ(bar.maximizeButton()->icon().cacheKey(), bar.restoreIcon().cacheKey());

  bar.closeButton()->click();
  EXPECT_EQ(close.count(), 1);
}

TEST(LumoTitleBar, FollowsItsWindowStateWithTheMaximizeOrRestoreIcon) {
  TestFrame frame(LumoTitleBar::MinimizeButton | LumoTitleBar::MaximizeButton);
  showAndWait(frame);
  LumoTitleBar* bar = frame.titleBar();
  auto iconKey = [&] { return bar->maximizeButton()->icon().cacheKey(); };
  ASSERT_NE(bar->maximizeIcon().cacheKey(), bar->restoreIcon().cacheKey());
  EXPECT_EQ(iconKey(), bar->maximizeIcon().cacheKey());

  // Through the buttons: maximise, then restore with the same button.
  bar->maximizeButton()->click();
  EXPECT_TRUE(frame.isMaximized());
  EXPECT_EQ(iconKey(), bar->restoreIcon().cacheKey());
  bar->maximizeButton()->click();
  EXPECT_FALSE(frame.isMaximized());
  EXPECT_EQ(iconKey(), bar->maximizeIcon().cacheKey());

  // Changed by anyone else, too.
  frame.setWindowState(Qt::WindowMaximized);
  EXPECT_EQ(iconKey(), bar->restoreIcon().cacheKey());
  frame.setWindowState(Qt::WindowNoState);
  EXPECT_EQ(iconKey(), bar->maximizeIcon().cacheKey());

  bar->minimizeButton()->click();
  EXPECT_TRUE(frame.windowState() & Qt::WindowMinimized);
}

TEST(LumoTitleBar, IconsShowEachModeFromItsOwnFile) {
  // Close has all four files: hover and pressed paint their own backgrounds,
  // normal and disabled leave the bar visible around the glyph.
  LumoTitleBar bar(LumoTitleBar::CloseButton);
  const QIcon icon = bar.closeButton()->icon();
  auto corner = [&](QIcon::Mode mode) { return icon.pixmap(QSize(36, 36), 1.0, mode).toImage().pixelColor(2, 2); };
  EXPECT_EQ(corner(QIcon::Normal).alpha(), 0);
  EXPECT_EQ(corner(QIcon::Active), QColor("#E0484E"));
  EXPECT_EQ(corner(QIcon::Selected), QColor("#B83A3F"));
  EXPECT_EQ(corner(QIcon::Disabled).alpha(), 0);

  auto glyph = [&](QIcon::Mode mode) { return icon.pixmap(QSize(36, 36), 1.0, mode).toImage().pixelColor(18, 18); };
  EXPECT_NE(glyph(QIcon::Normal), glyph(QIcon::Disabled));
}

// ---- styled button ----

TEST(LumoStyledButton, LooksUpRelativeNamesInTheSkin) {
  EXPECT_EQ(LumoStyledButton::skinFile("titlebar/close.svg"), ":/skins/default/titlebar/close.svg");
  EXPECT_EQ(LumoStyledButton::skinFile(":/other/close.svg"), ":/other/close.svg");

  // Missing names are skipped: the hover mode falls back to the normal file.
  const QIcon sparse = LumoStyledButton::skinIcon("titlebar/close.svg", "", "titlebar/close-down.svg");
  const QImage normal = sparse.pixmap(QSize(36, 36), 1.0, QIcon::Normal).toImage();
  EXPECT_EQ(sparse.pixmap(QSize(36, 36), 1.0, QIcon::Active).toImage(), normal);
  EXPECT_NE(sparse.pixmap(QSize(36, 36), 1.0, QIcon::Selected).toImage(), normal);
}

TEST(LumoStyledButton, PaintsTheIconCentredInTheModeOfItsState) {
  // One solid colour per mode, 20 x 20 in a 36 x 36 button: icon at (8, 8)-(27, 27).
  const std::pair<QIcon::Mode, QColor> colours[] = {{QIcon::Normal, Qt::red},
                                                     {QIcon::Active, Qt::green},
                                                     {QIcon::Selected, Qt::blue},
                                                     {QIcon::Disabled, Qt::yellow}};
  QIcon icon;
  for (const auto& [mode, colour] : colours) {
    QPixmap pixmap(20, 20);
    pixmap.fill(colour);
    icon.addPixmap(pixmap, mode);
  }

  struct Case {
    const char* state;
    void (*apply)(LumoStyledButton&);
    QColor expected;
  };
  const Case cases[] = {
      {"normal", [](LumoStyledButton&) {}, Qt::red},
      {"hovered",
       [](LumoStyledButton& b) {
         QEnterEvent enter(QPointF(18, 18), QPointF(18, 18), b.mapToGlobal(QPointF(18, 18)));
         QApplication::sendEvent(&b, &enter);
       },
       Qt::green},
      {"pressed", [](LumoStyledButton& b) { b.setDown(true); }, Qt::blue},
      {"hovered and pressed",
       [](LumoStyledButton& b) {
         QEnterEvent enter(QPointF(18, 18), QPointF(18, 18), b.mapToGlobal(QPointF(18, 18)));
         QApplication::sendEvent(&b, &enter);
         b.setDown(true);
       },
       Qt::blue},
      {"disabled", [](LumoStyledButton& b) { b.setEnabled(false); }, Qt::yellow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    LumoStyledButton button(icon);
    button.setIconSize(QSize(20, 20));
    button.setFixedSize(36, 36);
    c.apply(button);
    const QImage image = button.grab().toImage();
    for (QPoint inside : {QPoint(8, 8), QPoint(18, 18), QPoint(27, 27)}) EXPECT_EQ(image.pixelColor(inside), c.expected);
    for (QPoint outside : {QPoint(7, 7), QPoint(28, 28)}) EXPECT_NE(image.pixelColor(outside), c.expected);
  }
}

TEST(LumoStyledButton, LeavingEndsTheHoverLook) {
  LumoTitleBar bar(LumoTitleBar::CloseButton);
  LumoTitleBarButton* close = bar.closeButton();
  close->setParent(nullptr);
  const QPointF centre(18, 18);
  QEnterEvent enter(centre, centre, close->mapToGlobal(centre));
  QApplication::sendEvent(close, &enter);
  EXPECT_EQ(close->iconMode(), QIcon::Active);
  EXPECT_EQ(pixelAt(*close, QPoint(2, 2)), QColor("#E0484E"));

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(close, &leave);
  EXPECT_EQ(close->iconMode(), QIcon::Normal);
  EXPECT_NE(pixelAt(*close, QPoint(2, 2)), QColor("#E0484E"));
  delete close;
}

TEST(LumoTitleBarButton, CarriesTheTitleBarColours) {
  LumoTitleBarButton button{QIcon()};
  EXPECT_EQ(button.normalColor(), QColor("#C7CACF"));
  EXPECT_EQ(button.hoverColor(), QColor("#B2B4B8"));
  EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
}

TEST(LumoTitleBarMultiIconButton, IndexChoosesTheIcon) {
  const QIcon first = LumoStyledButton::skinIcon("titlebar/maximize.svg");
  const QIcon second = LumoStyledButton::skinIcon("titlebar/restore.svg");
  LumoTitleBarMultiIconButton button(first, second);
  EXPECT_EQ(button.index(), 0);
  EXPECT_EQ(button.icon().cacheKey(), first.cacheKey());
  button.setIndex(1);
  EXPECT_EQ(button.icon().cacheKey(), second.cacheKey());
  button.setIndex(0);
  EXPECT_EQ(button.icon().cacheKey(), first.cacheKey());
}

// ---- frame ----

TEST(LumoMainWindow_Win, DraggingFromAnywhereButAButtonMovesTheWindow) {
  struct Case {
    const char* from;
    QWidget* (*target)(LumoDecectorWindow&);
    QPoint at;  // local to the target
    bool moves;
  };
  const Case cases[] = {
      {"content area", [](LumoDecectorWindow& w) -> QWidget* { return &w; }, QPoint(200, 150), true},
      {"title bar", [](LumoDecectorWindow& w) -> QWidget* { return w.titleBar(); }, QPoint(300, 18), true},
      {"title text", [](LumoDecectorWindow& w) -> QWidget* { return w.titleBar()->titleLabel(); }, QPoint(10, 18),
       true},
      {"title icon", [](LumoDecectorWindow& w) -> QWidget* { return w.titleBar()->iconLabel(); }, QPoint(13, 13),
       true},
      {"close button", [](LumoDecectorWindow& w) -> QWidget* { return w.titleBar()->closeButton(); }, QPoint(18, 18),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    auto* window = new LumoDecectorWindow;
    QPointer<LumoDecectorWindow> guard(window);
    window->resize(410, 236);
    window->move(300, 200);
    showAndWait(*window);
    const QPoint start = window->pos();

    dragFrom(c.target(*window), c.at, QPoint(45, 30));
    EXPECT_EQ(window->pos(), c.moves ? start + QPoint(45, 30) : start);
    EXPECT_FALSE(window->isDragging());
    ASSERT_TRUE(guard);  // the release ended outside the close button: nothing closed
    delete window;
  }
}

TEST(LumoMainWindow_Win, AFixedWindowIsNotDragged) {
  TestFrame frame(LumoTitleBar::CloseButton);
  frame.move(300, 200);
  showAndWait(frame);
  frame.setMovable(false);
  const QPoint start = frame.pos();
  dragFrom(&frame, QPoint(200, 150), QPoint(45, 30));
  EXPECT_EQ(frame.pos(), start);
}

TEST(LumoMainWindow_Win, DoubleClickTogglesMaximiseOnlyWithTheMaximizeBit) {
  struct Case {
    int flags;
    bool toggles;
  };
  const Case cases[] = {
      {LumoTitleBar::CloseButton, false},
      {LumoTitleBar::MinimizeButton, false},
      {LumoTitleBar::MaximizeButton, true},
      {LumoTitleBar::MinimizeButton | LumoTitleBar::MaximizeButton, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    TestFrame frame(c.flags);
    showAndWait(frame);
    doubleClick(frame.titleBar(), QPoint(200, 18));
    EXPECT_EQ(frame.isMaximized(), c.toggles);
    doubleClick(&frame, QPoint(200, 150));
    EXPECT_FALSE(frame.isMaximized());
  }
}

TEST(LumoMainWindow_Win, PaintsTheFrameAndTheTitleBar) {
  TestFrame frame(LumoTitleBar::CloseButton);
  showAndWait(frame);
  const QImage image = frame.grab().toImage();
  EXPECT_EQ(image.pixelColor(200, 150), QColor(0x1b1b1c));
  EXPECT_EQ(image.pixelColor(200, 18), QColor(0x29292d));
  EXPECT_EQ(image.pixelColor(200, 36), QColor(0x1b1b1c));
}

// ---- detector window ----

TEST(LumoDecectorWindow, BuildsItsFrameOnFirstShow) {
  auto* window = new LumoDecectorWindow;
  QPointer<LumoDecectorWindow> guard(window);
  EXPECT_EQ(window->windowTitle(), "Environment testing");
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(window->titleBar(), nullptr);

  window->resize(410, 236);
  showAndWait(*window);
  LumoTitleBar* bar = window->titleBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(window->minimumWidth(), 410);
  EXPECT_EQ(window->maximumWidth(), 410);
  EXPECT_EQ(window->size(), QSize(410, 236));
  EXPECT_EQ(bar->flags(), LumoTitleBar::CloseButton);
  EXPECT_EQ(bar->minimizeButton(), nullptr);
  EXPECT_EQ(bar->maximizeButton(), nullptr);
  EXPECT_EQ(bar->iconSize(), QSize(26, 26));
  EXPECT_FALSE(bar->icon().isNull());
  EXPECT_EQ(bar->title(), "Environment testing");
  EXPECT_EQ(bar->geometry(), QRect(0, 0, 410, 36));

  EXPECT_EQ(window->titleRow()->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_EQ(window->titleRow()->alignment(), Qt::AlignTop);
  EXPECT_EQ(window->contentRow()->contentsMargins(), QMargins(24, 24, 24, 24));
  EXPECT_EQ(window->contentRow()->spacing(), 0);
  EXPECT_EQ(window->contentRow()->alignment(), Qt::AlignBottom);

  // A second show builds nothing new.
  window->hide();
  window->show();
  EXPECT_EQ(window->titleBar(), bar);
  delete window;
}

TEST(LumoDecectorWindow, CloseButtonRaisesCloseBtnClickedAndClosesTheWindow) {
  auto* window = new LumoDecectorWindow;
  QPointer<LumoDecectorWindow> guard(window);
  window->resize(410, 236);
  showAndWait(*window);
  QSignalSpy barClose(window->titleBar(), &LumoTitleBar::closeClicked);
  QSignalSpy windowClose(window, &LumoMainWindow_Win::closeBtnClicked);

  window->titleBar()->closeButton()->click();
  EXPECT_EQ(barClose.count(), 1);
  EXPECT_EQ(windowClose.count(), 1);
  EXPECT_FALSE(window->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}
