/*
 * Builds each detector result page, action bar and loading widget, then checks its texts, styles,
 * sizes and click effects against the translated keys and shared style constants. Every test runs
 * inside one suite whose environment is set once, before any widget exists. Clicks that open a web
 * page are observed through a JSON state file of the example machine, which openedUrls reads.
 * Tests that count opened addresses compare counts taken before and after the click, because that
 * file is shared by the whole suite.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeLine>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "detectors/LumoDetectorCore.h"
#include "detectors/Settings.h"
#include "drivercheck/DriverDownloadConfig.h"
#include "i18n/Translate.h"
#include "mainwindow/CheckGraphicsDriverUpdateResultWidget.h"
#include "mainwindow/CheckUpdateDriverNoConfig.h"
#include "mainwindow/DetectorBaseWidget.h"
#include "mainwindow/DetectorNvSettingErrorWidget.h"
#include "mainwindow/DetectorResultStyles.h"
#include "mainwindow/DetectorSuccessResultWidget.h"
#include "mainwindow/DetectorUpdateDriverErrorWidget.h"
#include "mainwindow/LumoCheckHWDecodeResultWidget.h"
#include "mainwindow/LumoDetectorErrorWidget.h"
#include "mainwindow/LumoDetectorLoadingIcon.h"
#include "mainwindow/LumoDetectorLoadingWidget.h"
#include "mainwindow/LumoDetectorRecheckWidget.h"
#include "mainwindow/LumoDetectorSuccessWidget.h"
#include "mainwindow/NvSettingResultWidget.h"
#include "mainwindow/QtRenderEnvResultWidget.h"
#include "mainwindow/UnknowGraphicsCardResultWidget.h"
#include "mainwindow/UseDescreteGraphicsCardResultWidget.h"
#include "mainwindow/WebAddress.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

namespace {

using lumo::testkit::TempHome;
using Json = nlohmann::json;

// Expected texts are looked up through the same translate call rather than written out, so the
// checks hold whatever string a key maps to.
QString tr(const char* key) { return i18n::translate(key); }

// Every page action goes to a per-user folder of its own on an example
// machine; telemetry and settings requests go nowhere.
class ResultPagesTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so every page built by any test already sees the
  // example machine and the local telemetry and settings endpoints.
  static void SetUpTestSuite() {
    home_ = new TempHome();
    qputenv("LUMO_MACHINE_PROFILE", lumo::testkit::machineProfile("healthy-desktop").toUtf8());
    qputenv("LUMO_TELEMETRY_URL", "http://127.0.0.1:9/events");
    qputenv("LUMO_SETTINGS_URL", "http://127.0.0.1:9/settings");
  }

  // The addresses the machine's desktop was asked to open, in order.
  static std::vector<std::string> openedUrls() {
    // The state file may not exist until the desktop has opened something.
    const QByteArray text = lumo::testkit::readFile(home_->folder("testbed/healthy-desktop.state.json"));
    std::vector<std::string> urls;
    // A missing or empty file means nothing was opened yet, so a count taken before any click can
    // be zero.
    if (text.isEmpty()) return urls;
    // nlohmann::json::parse throws on malformed text, which fails the calling test rather than
    // returning a partial list.
    const Json state = Json::parse(text.toStdString());
    // A state without a desktop section also yields an empty list.
    if (state.contains("desktop")) urls = state["desktop"]["opened_urls"].get<std::vector<std::string>>();
    return urls;
  }

  // Shared by all tests of the suite and set only in SetUpTestSuite, so every test reads the same
  // state file.
  static TempHome* home_;
};

TempHome* ResultPagesTest::home_ = nullptr;

// One page to check: a trace label, a factory for a fresh page, and the translation keys its title
// and description must show.
struct TextPageCase {
  const char* name;
  std::function<DetectorTextResultWidget*()> make;
  const char* titleKey;
  const char* descKey;
};

TEST_F(ResultPagesTest, TextPagesShowTheirKeysAsPlainStyledText) {
  const std::vector<TextPageCase> cases = {
      {"unknown card", [] { return new UnknowGraphicsCardResultWidget; }, "pc_graphics_card_problem",
       "pc_your_graphics_card_is_relatively_small"},
      {"discrete card", [] { return new UseDescreteGraphicsCardResultWidget; }, "pc_monitor_connection_problem",
       "pc_your_monitor_discrete_graphics_card_follow_the_instructions"},
      {"render defaults", [] { return new QtRenderEnvResultWidget; }, "pc_environmental_issue",
       "pc_there_is_a_problem_with_your_environment"},
      {"nvidia, started by the user", [] { return new NvSettingResultWidget(true); },
       "pc_nv_setting_tips_title_main_menu", "pc_nv_setting_tips_context_main_menu"},
      {"nvidia, started by the host", [] { return new NvSettingResultWidget(false); },
       "pc_nv_setting_tips_title_launch", "pc_nv_setting_tips_context_launch"},
      {"no driver to upgrade", [] { return new CheckUpdateDriverNoConfig; }, "pc_no_driver_available_for_update",
       "pc_recommended_download_from_official_website"},
  };
  for (const TextPageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The unique_ptr deletes each page at the end of its iteration, so no page outlives its case.
    std::unique_ptr<DetectorTextResultWidget> page(c.make());
    EXPECT_EQ(page->titleLabel()->text(), tr(c.titleKey));
    EXPECT_EQ(page->descLabel()->text(), tr(c.descKey));
    EXPECT_EQ(page->titleLabel()->styleSheet(), result_styles::kTitle);
    EXPECT_EQ(page->descLabel()->styleSheet(), result_styles::kText);
    EXPECT_TRUE(page->titleLabel()->wordWrap());
    EXPECT_TRUE(page->descLabel()->wordWrap());
    // Plain text format makes any markup inside a translated string show literally instead of
    // being rendered.
    EXPECT_EQ(page->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(page->descLabel()->textFormat(), Qt::PlainText);
  }
}

// After setTitle and setDesc, the given strings replace the defaults from the constructor,
// whatever the page type.
TEST_F(ResultPagesTest, DetectorTextsReplaceThePageDefaults) {
  const std::vector<std::pair<const char*, std::function<DetectorTextResultWidget*()>>> pages = {
      {"render", [] { return new QtRenderEnvResultWidget; }},
      {"engine", [] { return new LumoCheckHWDecodeResultWidget; }},
      {"nvidia", [] { return new NvSettingResultWidget(false); }},
  };
  for (const auto& [name, make] : pages) {
    SCOPED_TRACE(name);
    std::unique_ptr<DetectorTextResultWidget> page(make());
    page->setTitle("Render environment error");
    page->setDesc("<b>not bold</b>");
    EXPECT_EQ(page->title(), "Render environment error");
    EXPECT_EQ(page->titleLabel()->text(), "Render environment error");
    // The bold tags must appear verbatim, proving the description is not interpreted as rich text.
    EXPECT_EQ(page->descLabel()->text(), "<b>not bold</b>");
    EXPECT_EQ(page->descLabel()->textFormat(), Qt::PlainText);
  }
}

TEST_F(ResultPagesTest, NoDriverPageIsAsHighAsItsTwoTexts) {
  CheckUpdateDriverNoConfig page;
  const int width = result_styles::kContentWidth;
  // The page height is the two labels' wrapped heights at the content width plus a fixed 8 pixels;
  // for example, a 20-pixel title and a 34-pixel description give a 62-pixel page.
  EXPECT_EQ(page.height(), page.titleLabel()->heightForWidth(width) + page.descLabel()->heightForWidth(width) + 8);
  // A two-line description must not be cut to one line.
  EXPECT_GT(page.descLabel()->heightForWidth(width), QFontMetrics(page.descLabel()->font()).height());
}

TEST_F(ResultPagesTest, SuccessPageShowsItsTextCentred) {
  DetectorSuccessResultWidget page;
  EXPECT_EQ(page.label()->text(), tr("pc_your_computer_can_use_clipping_smoothly"));
  EXPECT_EQ(page.label()->styleSheet(), result_styles::kSuccess);
  EXPECT_EQ(page.label()->alignment(), Qt::AlignCenter);
}

struct DriverTextCase {
  std::int32_t updateType;
  std::int32_t isWhiteList;
  const char* descKey;
};

// Only the shown cases are pinned: the open-vendor-page type always gives the same description,
// while the download type and type 0 give the current-update text when the white-list flag is 1.
TEST_F(ResultPagesTest, DriverUpdatePageTextFollowsUpdateTypeAndWhiteList) {
  const std::vector<DriverTextCase> cases = {
      {kUpdateOpenVendorPage, 1, "pc_your_graphics_card_driver_version_driver"},
      {kUpdateOpenVendorPage, 0, "pc_your_graphics_card_driver_version_driver"},
      {kUpdateDownloadPackage, 1, "pc_the_graphics_card_driver_current_update"},
      {kUpdateDownloadPackage, 0, "pc_your_graphics_card_driver_version_driver"},
      {0, 1, "pc_the_graphics_card_driver_current_update"},
  };
  for (const DriverTextCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.updateType << " white list " << c.isWhiteList);
    CheckGraphicsDriverUpdateResultWidget page;
    // Before setDriverInfo the description still shows the default upgrade suggestion.
    EXPECT_EQ(page.titleLabel()->text(), tr("pc_graphics_driver_needs_to_be_updated"));
    EXPECT_EQ(page.descLabel()->text(), tr("pc_graphics_card_driver_version_suggest_upgrade"));
    // Card names come from the driver: markup in them stays text.
    page.setDriverInfo("<img src=x>GeForce", "2018/6/20", "2024/1/5", c.updateType, c.isWhiteList);
    // setDriverInfo replaces that default with the text chosen from the update type and the
    // white-list flag.
    EXPECT_EQ(page.descLabel()->text(), tr(c.descKey));
    EXPECT_EQ(page.cardModelLabel()->text(), "<img src=x>GeForce");
    EXPECT_EQ(page.cardModelLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(page.currentDateLabel()->text(), "2018/6/20");
    EXPECT_EQ(page.updateDateLabel()->text(), "2024/1/5");
  }
}

TEST_F(ResultPagesTest, DriverUpdatePageHeightHoldsItsWrappedDescription) {
  CheckGraphicsDriverUpdateResultWidget page;
  page.setDriverInfo("NVIDIA GeForce RTX 3060", "2018/6/20", "2024/1/5", kUpdateDownloadPackage, 1);
  // Keeps the height the page computed and fixes only the width, so the layout wraps at the
  // content width.
  page.resize(result_styles::kContentWidth, page.height());
  // Whatever the description's length, the rows below it stay inside the page.
  page.show();
  // Waiting for exposure lets the layout run, so child geometries are real rather than defaults.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  const QRect lastRow = page.updateDateLabel()->geometry();
  // QRect::bottom is top plus height minus one, so any value up to the page height keeps the last
  // row inside the page.
  EXPECT_LE(lastRow.bottom(), page.height());
  // The description gets at least the height its wrapped text needs at its actual width.
  EXPECT_GE(page.descLabel()->height(), page.descLabel()->heightForWidth(page.descLabel()->width()));
}

// ---- action bars ----

class OpenTwoButtonBar : public DetectorTwoButtonBar {
 public:
  using DetectorTwoButtonBar::setPrimaryText;
  using DetectorTwoButtonBar::setSecondaryText;
};

TEST_F(ResultPagesTest, ButtonsHaveTheirStylesAndSizes) {
  LumoDetectorSuccessWidget success;
  // Single-button bars use a fixed 240 by 28 button.
  EXPECT_EQ(success.button()->size(), QSize(240, 28));
  EXPECT_EQ(success.button()->styleSheet(), result_styles::kPrimaryButton);
  EXPECT_EQ(success.button()->text(), tr("sure"));
  LumoDetectorErrorWidget error;
  EXPECT_EQ(error.button()->size(), QSize(240, 28));
  EXPECT_EQ(error.button()->styleSheet(), result_styles::kSecondaryButton);

  DetectorUpdateDriverErrorWidget update;
  EXPECT_EQ(update.secondaryButton()->text(), tr("no_more_tips"));
  EXPECT_EQ(update.primaryButton()->text(), tr("pc_upgrade_the_driver"));
  DetectorNvSettingErrorWidget nvidia;
  EXPECT_EQ(nvidia.primaryButton()->text(), tr("pc_opti_nv_setting_btn"));
  EXPECT_EQ(nvidia.secondaryButton()->text(), tr("pc_skip_nv_setting_btn"));
  // Both two-button bars are checked through the base class, which applies the shared styles and
  // minimum sizes.
  for (DetectorTwoButtonBar* bar : {static_cast<DetectorTwoButtonBar*>(&update), static_cast<DetectorTwoButtonBar*>(&nvidia)}) {
    EXPECT_EQ(bar->primaryButton()->styleSheet(), result_styles::kPrimaryButton);
    EXPECT_EQ(bar->secondaryButton()->styleSheet(), result_styles::kSecondaryButton);
    for (QPushButton* button : {bar->primaryButton(), bar->secondaryButton()}) {
      // Pair buttons are at least 124 wide, and their height stays 28 however wide they grow.
      EXPECT_GE(button->width(), 124) << button->text().toStdString();
      EXPECT_EQ(button->height(), 28);
    }
  }

  // A long text widens its button to the text and a little room, in the button's own (style sheet) font.
  OpenTwoButtonBar bar;
  // OpenTwoButtonBar lifts the text setters into public access so the test can set arbitrary
  // texts.
  const QString longText = "A much longer button text than any of the bars would show";
  bar.setPrimaryText(longText);
  bar.setSecondaryText("OK");
  // Measured with the button's own metrics, since its style sheet sets an 11-pixel font that
  // differs from the application font.
  const int textWidth = bar.primaryButton()->fontMetrics().boundingRect(longText).width();
  // Guarantees the text exceeds the minimum, so the widening branch is the one under test.
  EXPECT_GT(textWidth, 124);
  // For example, a 300-pixel text gives a button of 300 plus kPairButtonTextPadding wide.
  EXPECT_EQ(bar.primaryButton()->size(), QSize(textWidth + result_styles::kPairButtonTextPadding, 28));
  // A short text leaves the button at the 124 minimum.
  EXPECT_EQ(bar.secondaryButton()->size(), QSize(124, 28));
  EXPECT_EQ(bar.primaryButton()->font().pixelSize(), 11);
}

// Screen readers must announce each control by the text it shows, including a card name with
// markup.
TEST_F(ResultPagesTest, ControlsAreNamedByWhatTheyShow) {
  DetectorUpdateDriverErrorWidget bar;
  CheckGraphicsDriverUpdateResultWidget page;
  page.setDriverInfo("<b>GeForce</b>", "2018/6/20", "2024/1/5", kUpdateOpenVendorPage, 0);
  const std::vector<QWidget*> controls = {bar.primaryButton(), bar.secondaryButton(), page.titleLabel(),
                                          page.descLabel(), page.cardModelLabel()};
  for (QWidget* control : controls) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(accessible, nullptr);
    // qobject_cast picks button or label, so the static_cast that follows matches the real type.
    const QString shown = qobject_cast<QPushButton*>(control) ? static_cast<QPushButton*>(control)->text()
                                                              : static_cast<QLabel*>(control)->text();
    // A non-empty text keeps the name check from passing on two empty strings.
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(accessible->text(QAccessible::Name), shown);
  }
}

TEST_F(ResultPagesTest, ErrorBarTextFollowsItsMode) {
  struct Case {
    int mode;
    const char* key;  // nullptr: the text is left as it was
  };
  // Modes 0, 3 and 4 set a translated text; modes 1 and 11 leave the button text untouched.
  const std::vector<Case> cases = {{0, "pc_continue_to_use"}, {3, "sure"}, {4, "sure"}, {1, nullptr}, {11, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    LumoDetectorErrorWidget bar;
    // A marker text makes it visible whether setMode changed the button text.
    bar.button()->setText("before");
    bar.setMode(c.mode);
    // The mode is stored even when it leaves the text alone.
    EXPECT_EQ(bar.mode(), c.mode);
    EXPECT_EQ(bar.button()->text(), c.key ? tr(c.key) : QString("before"));
  }
}

TEST_F(ResultPagesTest, UpdateDriverBarPrimaryTextFollowsModeAndUpdateType) {
  struct Case {
    int mode;
    std::int32_t updateType;
    const char* key;  // nullptr: the text setMode gave is kept
  };
  // Mode 1 always shows the operation guide; in mode 2 the update type picks the text, and type 7
  // keeps what setMode gave.
  const std::vector<Case> cases = {
      {1, 0, "pc_operation_guide"},          {1, 2, "pc_operation_guide"},
      {2, 0, "pc_upgrade_the_driver"},       {2, kUpdateOpenVendorPage, "pc_go_to_download_official"},
      {2, kUpdateDownloadPackage, "pc_upgrade_the_driver"}, {2, 7, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.updateType);
    DetectorUpdateDriverErrorWidget bar;
    bar.setMode(c.mode);
    // Captured so the cases that keep the setMode text have something to compare against.
    const QString afterMode = bar.primaryButton()->text();
    DriverDownloadConfig record;
    // The record's download-page variable is what vendorKey returns, whatever the mode or update
    // type.
    record.originDownloadPageVariable = "nv";
    bar.setDriverInfo(c.updateType, "https://fallback.test/", "https://%host%/%area%/drivers", record);
    EXPECT_EQ(bar.primaryButton()->text(), c.key ? tr(c.key) : afterMode);
    EXPECT_EQ(bar.vendorKey(), "nv");
    // After its text changes, the primary button is widened enough to hold it.
    EXPECT_GE(bar.primaryButton()->width(), bar.primaryButton()->fontMetrics().boundingRect(bar.primaryButton()->text()).width());
  }
}

// With the download type, the primary click only requests the download-and-install flow: no quit
// and no opened page.
TEST_F(ResultPagesTest, DownloadTypeSwitchesToTheInstallFlowWithoutQuitting) {
  DetectorUpdateDriverErrorWidget bar;
  bar.setMode(2);
  bar.setDriverInfo(kUpdateDownloadPackage, "https://vendor.test/package.exe", QString(), DriverDownloadConfig());
  QSignalSpy install(&bar, &DetectorUpdateDriverErrorWidget::downloadAndInstallDriver);
  // The core is a process-wide singleton, so its signal and quit flag are shared with every other
  // test.
  QSignalSpy quit(LumoDetectorCore::instance(), &LumoDetectorCore::aboutQuit);
  // A quit asked earlier in this process would hide one asked by the click.
  ASSERT_FALSE(LumoDetectorCore::instance()->quitRequested());
  // Counted before the click, since earlier tests may already have opened addresses in the shared
  // state file.
  const std::size_t openedBefore = openedUrls().size();
  bar.primaryButton()->click();
  EXPECT_EQ(install.count(), 1);
  EXPECT_EQ(quit.count(), 0);
  EXPECT_FALSE(LumoDetectorCore::instance()->quitRequested());
  EXPECT_EQ(openedUrls().size(), openedBefore);
}

// With the open-vendor-page type, the click opens the fallback only when it is an http or https
// address; other schemes and an empty string open nothing.
TEST_F(ResultPagesTest, VendorPageOpensOnlyWebAddresses) {
  struct Case {
    const char* fallback;
    bool opened;
  };
  const std::vector<Case> cases = {
      {"https://vendor.test/drivers?card=3060", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fallback);
    DetectorUpdateDriverErrorWidget bar;
    bar.setMode(2);
    // Without a template the fallback address is the page.
    bar.setDriverInfo(kUpdateOpenVendorPage, c.fallback, QString(), DriverDownloadConfig());
    EXPECT_EQ(bar.primaryButton()->text(), tr("pc_go_to_download_official"));
    const std::vector<std::string> before = openedUrls();
    bar.primaryButton()->click();
    const std::vector<std::string> after = openedUrls();
    if (c.opened) {
      // Exactly one address is added per allowed click.
      ASSERT_EQ(after.size(), before.size() + 1);
      // The address is opened exactly as given, query string included.
      EXPECT_EQ(after.back(), c.fallback);
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

// In both modes the secondary button stores the do-not-remind choice and a non-empty checked
// version.
TEST_F(ResultPagesTest, DontRemindStoresTheChoiceAndTheCheckedVersion) {
  for (const int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    {
      // Cleared in an inner scope and synced, so the values read after the click can only have
      // come from the click.
      Settings store;
      store.remove("notCheckDriverAnyMore");
      store.remove("last_checked_version");
      store.sync();
    }
    DetectorUpdateDriverErrorWidget bar;
    bar.setMode(mode);
    bar.secondaryButton()->click();
    // A fresh Settings object reads what the click stored.
    Settings store;
    EXPECT_TRUE(store.value("notCheckDriverAnyMore").toBool());
    EXPECT_FALSE(store.value("last_checked_version").toString().isEmpty());
  }
}

TEST_F(ResultPagesTest, WebAddressCheck) {
  struct Case {
    const char* text;
    bool web;
  };
  // Only http or https, in any letter case, with a real host passes; other schemes, relative or
  // scheme-relative paths, an empty host, an unexpanded template, a leading space and an empty
  // string fail.
  const std::vector<Case> cases = {
      {"http://vendor.test/drivers", true},
      {"https://vendor.test:8443/a/b?x=1#y", true},
      {"HTTPS://Vendor.Test/", true},
      {"file:///C:/Windows/System32/cmd.exe", false},
      {"file://server/share/setup.exe", false},
      {"javascript:alert(1)", false},
      {"ftp://vendor.test/driver.exe", false},
      {"/drivers/download", false},
      {"vendor.test/drivers", false},
      {"//vendor.test/drivers", false},
      {"https:///nohost", false},
      {"https://%host%/%area%/drivers", false},
      {" https://vendor.test/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(web_address::isWebAddress(c.text), c.web) << c.text;
}

// ---- loading strip and small widgets ----

TEST_F(ResultPagesTest, LoadingStripShowsItsTextAndSpins) {
  LumoDetectorLoadingWidget strip;
  EXPECT_EQ(strip.height(), 48);
  // Setting the status emits loadStatusChanged once and stores the new value.
  QSignalSpy changed(&strip, &LumoDetectorLoadingWidget::loadStatusChanged);
  strip.setLoadStatus(1);
  EXPECT_EQ(strip.loadStatus(), 1);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(strip.icon(), nullptr);  // built on first show
  strip.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
  ASSERT_NE(strip.icon(), nullptr);
  EXPECT_EQ(strip.label()->text(), tr("pc_environmental_testing"));
  EXPECT_EQ(strip.label()->font().pixelSize(), 10);
  // After the first show the icon spins on a running 2000 ms timeline.
  EXPECT_EQ(strip.icon()->timeLine()->state(), QTimeLine::Running);
  EXPECT_EQ(strip.icon()->timeLine()->duration(), 2000);
}

TEST_F(ResultPagesTest, LoadingIconRestartsWhileSpinningAndTurnsRedWhenStopped) {
  LumoDetectorLoadingIcon icon;
  // The icon is 20 by 20, so its centre is at (10, 10).
  EXPECT_EQ(icon.size(), QSize(20, 20));
  icon.setSpinning(true);
  // A 50 ms turn lets about four turns finish within the 200 ms wait, so a running state proves
  // the timeline restarts after each turn.
  icon.timeLine()->setDuration(50);
  QTest::qWait(200);
  EXPECT_EQ(icon.timeLine()->state(), QTimeLine::Running);  // started again after each turn

  // The outer disc (between radius 6 and 9) shows the base colour.
  const QPoint outerDisc(10 + 7, 10);
  // The point lies 7 pixels right of the centre, inside the outer disc.
  EXPECT_EQ(icon.grab().toImage().pixelColor(outerDisc), QColor(0x191919));
  icon.setSpinning(false);
  // Stopping halts the timeline at once, and the later wait shows it does not restart by itself.
  EXPECT_EQ(icon.timeLine()->state(), QTimeLine::NotRunning);
  QTest::qWait(100);
  EXPECT_EQ(icon.timeLine()->state(), QTimeLine::NotRunning);
  // Once stopped, the outer disc switches from the base colour to the stopped colour.
  EXPECT_EQ(icon.grab().toImage().pixelColor(outerDisc), QColor(0xc30000));
}

// Showing the recheck widget starts its icon spinning, and hiding it stops both the spin flag and
// the timeline.
TEST_F(ResultPagesTest, RecheckWidgetSpinsOnlyWhileShown) {
  LumoDetectorRecheckWidget recheck;
  recheck.resize(60, 40);
  recheck.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&recheck));
  EXPECT_TRUE(recheck.icon()->isSpinning());
  EXPECT_EQ(recheck.icon()->timeLine()->state(), QTimeLine::Running);
  recheck.hide();
  EXPECT_FALSE(recheck.icon()->isSpinning());
  EXPECT_EQ(recheck.icon()->timeLine()->state(), QTimeLine::NotRunning);
}

TEST_F(ResultPagesTest, BaseWidgetFillsItsParentWithA40PixelBottom) {
  QWidget parent;
  parent.resize(362, 300);
  // The parent owns the page through Qt's parent-child ownership and deletes it when the parent
  // goes out of scope.
  auto* page = new DetectorBaseWidget(&parent);
  // With a parent, the size hint is the parent's size and the bottom area is 40 pixels high.
  EXPECT_EQ(page->sizeHint(), QSize(362, 300));
  EXPECT_EQ(page->bottomWidget()->height(), 40);
  DetectorBaseWidget alone;
  // Without a parent the size hint differs from the 362 by 300 parent size, so the hint really
  // comes from the parent.
  EXPECT_NE(alone.sizeHint(), QSize(362, 300));
}

}  // namespace
