#include <gtest/gtest.h>

#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/unit/WindowRun.h"

// The window's page flows as a person meets them: the real program on an
// example machine, its pages read and its buttons pressed over the
// accessibility bus, and what each press left behind (reports, stored keys,
// host starts, addresses opened, the end of the process).

using namespace window_run;

namespace {

class WindowFlowTest : public DetectionRunTest {};

// --- What each page says --------------------------------------------------------

struct PageCase {
  const char* name;
  const char* machine;
  QStringList forced;              // checks made to fail by their test switches
  const char* page;                // the exposure report of the page
  std::vector<const char*> texts;  // shown, in this order, among the page's texts
  QStringList buttons;             // the page's buttons, in order
  QStringList arguments = {"-by_user"};
};

TEST_F(WindowFlowTest, EveryPageShowsItsFindingsAndItsButtons) {
  const PageCase cases[] = {
      {"healthy", "healthy-desktop", {}, "success", {"Your computer can run Zendra smoothly"}, {"Confirm"}},
      {"unknown vendor",
       "unknown-vendor",
       {},
       "unknow_vendor_card",
       {"Graphics card problem", "Your graphics card isn't widely used, and there may be problems such as freezes, "
                                 "blurry screens, and flashbacks. Hardware acceleration is turned off by default, and "
                                 "it can be changed in settings after startup."},
       {"Continue to use"}},
      {"old driver",
       "old-nvidia-driver",
       {},
       "update_driver",
       {"Graphics driver needs to be updated", "Graphics card model", "NVIDIA GeForce RTX 3060", "Current drive date",
        "Driver upgrade date", "2024/2/21"},
       {"Download", "Don't remind me again"}},
      {"engine cannot decode",
       "basic-render-only",
       {},
       "lumo_hw_check_fail",
       {"Error", "There is a problem with turning on the hardware acceleration on your computer. There may be problems "
                 "such as lagging and blurry screen."},
       {"Confirm"}},
      {"render environment",
       "healthy-desktop",
       {"Qt6Detect"},
       "qt6_env_check_fail",
       {"Render environment error", "Couldn't run Zendra. Update graphics card driver or try with another computer."},
       {"Confirm"}},
      {"the render check alone",
       "healthy-desktop",
       {"Qt6Detect"},
       "qt6_env_check_fail",
       {"Render environment error", "Couldn't run Zendra. Update graphics card driver or try with another computer."},
       {"Confirm"},
       {"-detect_qt_render"}},
      {"NVIDIA settings",
       "nvidia-forced-settings",
       {},
       "nv_setting",
       {"An error occurred. Modify graphic card settings and open Zendra again."},
       {"OK", "Skip"}},
      {"asked to upgrade with nothing to upgrade",
       "two-intel-cards",
       {},
       "no_driver_for_upgrade",
       {"No driver available for updated",
        "It is recommended to download the newer updates of the graphics card from official websites"},
       {"Confirm"},
       {"-upgrade_display_drive", "NVIDIA"}},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Telemetry telemetry;
    ASSERT_TRUE(telemetry.started());
    Machine machine(c.machine, {}, switches().c_str());
    forceFailures(machine, c.forced);
    Window window(machine, c.arguments, telemetry);
    ASSERT_EQ(window.openResultPage(), "");
    EXPECT_TRUE(waitFor([&] { return telemetry.exposures().contains(c.page); }, 10000))
        << telemetry.exposures().join(',').toStdString();
    EXPECT_EQ(telemetry.exposures().value(0), "loading");

    const QStringList labels = window.pageLabels();
    qsizetype at = 0;
    for (const char* text : c.texts) {
      const qsizetype found = labels.indexOf(QString::fromUtf8(text), at);
      EXPECT_GE(found, 0) << "missing or out of order: " << text << "\n" << labels.join("\n").toStdString();
      if (found >= 0) at = found + 1;
    }
    EXPECT_EQ(window.pageButtons(), c.buttons) << window.dump();
  }
}

// --- What each button does ------------------------------------------------------

struct ButtonCase {
  const char* name;
  const char* machine;
  QStringList arguments;
  const char* press;
  QStringList clicks;  // click reports, in order
  QStringList tips;    // tip-window reports
  bool lastChecked;    // "last_checked_version" stored
  bool noMoreTips;     // "notCheckDriverAnyMore" stored
  int hostStarts;
  QStringList opened;       // addresses handed to the browser
  QStringList forced = {};  // checks made to fail by their test switches
};

TEST_F(WindowFlowTest, EachButtonDoesWhatItSaysAndTheProgramEnds) {
  const ButtonCase cases[] = {
      {"success, started by the host: the host comes back", "healthy-desktop", {}, "Confirm", {"success/close_event"},
       {"finish=1"}, true, false, 1, {}},
      {"success, started by the user: no host start", "healthy-desktop", {"-by_user"}, "Confirm",
       {"success/close_event"}, {"finish=1"}, true, false, 0, {}},
      {"unknown vendor", "unknown-vendor", {"-by_user"}, "Continue to use",
       {"unknow_vendor_card/still_use_btn", "unknow_vendor_card/close_event"}, {"checkUnknownGraphics=1"}, false,
       false, 0, {}},
      {"engine cannot decode", "basic-render-only", {"-by_user"}, "Confirm",
       {"lumo_hw_check_fail/ok_btn", "lumo_hw_check_fail/close_event"}, {"checkHWDecode=1"}, false, false, 0, {}},
      {"old driver: no more reminders", "old-nvidia-driver", {"-by_user"}, "Don't remind me again",
       {"update_driver/no_tips_btn", "update_driver/close_event"}, {"checkDriver=0"}, true, true, 0, {}},
      {"old driver: the vendor's page", "old-nvidia-driver", {"-by_user"}, "Download",
       {"update_driver/ok_btn", "update_driver/close_event"}, {"checkDriver=1"}, false, false, 0,
       {"https://packages.example/nv/551.61.exe"}},
      {"render environment", "healthy-desktop", {"-by_user"}, "Confirm",
       {"qt6_env_check_fail/ok_btn", "qt6_env_check_fail/close_event"}, {"checkQt6Env=1"}, false, false, 0, {},
       {"Qt6Detect"}},
  };
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.name);
    Telemetry telemetry;
    ASSERT_TRUE(telemetry.started());
    Machine machine(c.machine, {}, switches().c_str());
    forceFailures(machine, c.forced);
    Window window(machine, c.arguments, telemetry);
    ASSERT_EQ(window.openResultPage(), "");
    const AtspiNode button = window.button(c.press);
    ASSERT_FALSE(button.isNull()) << window.dump();
    ASSERT_TRUE(button.press());

    ASSERT_TRUE(window.ends()) << "still running\n" << window.dump();
    EXPECT_FALSE(window.program().crashed());
    EXPECT_EQ(window.program().exitCode(), 0);
    EXPECT_EQ(telemetry.clicks(), c.clicks);
    EXPECT_EQ(telemetry.tips(), c.tips);
    EXPECT_EQ(!storeValue(machine, "last_checked_version").toString().isEmpty(), c.lastChecked);
    EXPECT_EQ(storeValue(machine, "notCheckDriverAnyMore").toBool(), c.noMoreTips);
    EXPECT_EQ(storeValue(machine, "detector").toString(), "0");
    EXPECT_EQ(hostStartsAfterExit(machine, c.hostStarts), c.hostStarts);
    EXPECT_EQ(openedUrls(machine), c.opened);
    expectNothingLeftRunning();
  }
}

TEST_F(WindowFlowTest, TheNvidiaPageChecksAgainWithoutItsCheckWhetherRepairedOrSkipped) {
  const struct {
    const char* press;
    const char* click;
  } cases[] = {{"OK", "nv_setting/opti_btn"}, {"Skip", "nv_setting/omit_btn"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.press);
    Telemetry telemetry;
    ASSERT_TRUE(telemetry.started());
    Machine machine("nvidia-forced-settings", {}, switches().c_str());
    Window window(machine, {"-by_user"}, telemetry);
    ASSERT_EQ(window.openResultPage(), "");
    machine.mark();
    ASSERT_TRUE(window.button(c.press).press());

    // The checks run again without the settings check: success.
    ASSERT_TRUE(waitFor([&] { return machine.trace().contains(kChainEnded); }, kChainTimeoutMs)) << window.dump();
    EXPECT_FALSE(runOrder(machine.trace()).empty());
    for (int type : runOrder(machine.trace())) EXPECT_NE(type, 11) << "the settings check ran again";
    ASSERT_FALSE(window.button("Confirm").isNull()) << window.dump();
    EXPECT_TRUE(waitFor(
        [&] {
          const QStringList seen = telemetry.exposures();
          return seen.mid(seen.size() - 2) == QStringList{"loading", "success"};
        },
        10000))
        << telemetry.exposures().join(',').toStdString();
    EXPECT_EQ(telemetry.clicks(), QStringList{c.click});
    ASSERT_TRUE(window.button("Confirm").press());
    ASSERT_TRUE(window.ends()) << window.dump();
    EXPECT_EQ(window.program().exitCode(), 0);
    expectNothingLeftRunning();
  }
}

// --- Closing ---------------------------------------------------------------------

TEST_F(WindowFlowTest, ClosingWhileChecksRunAsksFirstOrTellsToWait) {
  // The hardware probe hangs on the card, so the checks are still running when Close is pressed.
  const Edits hanging = {{"/dxgi/adapters/0/hang_at", R"("create_device")"}};
  {
    SCOPED_TRACE("may quit while loading: Cancel keeps it, Confirm ends it");
    Telemetry telemetry;
    Machine machine("healthy-desktop", hanging, switches(1).c_str());
    Window window(machine, {"-by_user"}, telemetry);
    std::string why;
    ASSERT_TRUE(window.find(why)) << why;
    const QString question = "Environment is being tested. Are you sure to exit environment testing?";
    ASSERT_TRUE(window.answerCloseQuestion(question, "Cancel")) << window.dump();
    EXPECT_FALSE(window.program().waitForExit(1000)) << "Cancel must keep the window";
    EXPECT_FALSE(machine.trace().contains(kChainEnded));
    ASSERT_TRUE(window.answerCloseQuestion(question, "Confirm")) << window.dump();
    ASSERT_TRUE(window.ends()) << window.dump();
    EXPECT_EQ(window.program().exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return telemetry.clicks() == QStringList{"loading/close_event"}; }, 5000))
        << telemetry.clicks().join(',').toStdString();
    expectNothingLeftRunning();
  }
  {
    SCOPED_TRACE("may not quit while loading: told to wait, never closes");
    Telemetry telemetry;
    Machine machine("healthy-desktop", hanging, switches(0).c_str());
    Window window(machine, {"-by_user"}, telemetry);
    std::string why;
    ASSERT_TRUE(window.find(why)) << why;
    ASSERT_TRUE(window.button("Close").press());
    const AtspiNode box = window.box("Testing environment. Couldn't close the window. Try again later.");
    ASSERT_FALSE(box.isNull()) << window.dump();
    const auto buttons = box.findAll("push button");
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0].text(), "Confirm");
    ASSERT_TRUE(buttons[0].press());
    EXPECT_FALSE(window.program().waitForExit(1000)) << "the window must stay";
    EXPECT_TRUE(window.frame().isShowing());
  }
}

// Killed outright (no quit path runs) while a probe hangs on the card: the
// probe, handed to this test as its new parent, must go by itself.
TEST_F(WindowFlowTest, KilledOutrightWhileAProbeHangsTheProbeGoesToo) {
  Machine machine("healthy-desktop", {{"/dxgi/adapters/0/hang_at", R"("create_device")"}}, switches().c_str());
  auto window = startWindow(machine, "-by_user");
  const auto probes = [] {
    QStringList found;
    for (const QString& child : lumo::testkit::childProcesses())
      if (child.contains("-cmd_qt6render")) found << child;
    return found;
  };
  ASSERT_TRUE(waitFor([&] { return machine.trace().contains("run probe -cmd_qt6render_dx_hw_support"); }, 60000))
      << machine.trace().toStdString();
  // The probe is the window's child until the window dies; then it is this test's (the subreaper's).
  const qint64 windowPid = window->processId();
  ASSERT_TRUE(waitFor(
      [&] {
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
          if (lumo::testkit::readFile("/proc/" + pid + "/cmdline").contains("-cmd_qt6render") &&
              lumo::testkit::readFile("/proc/" + pid + "/status").contains("\nPPid:\t" + QByteArray::number(windowPid) + "\n"))
            return true;
        return false;
      },
      10000));
  window->kill();
  EXPECT_TRUE(waitFor([&] { return probes().isEmpty(); }, 5000)) << probes().join("; ").toStdString();
  // What is left is the dead probe's exit status (no command line any more), collected here.
  const QStringList left = lumo::testkit::childProcesses();
  for (const QString& child : left) EXPECT_FALSE(child.trimmed().contains(' ')) << "still running: " << child.toStdString();
  lumo::testkit::endChildProcesses(left);
}

TEST_F(WindowFlowTest, WithTheDetectionSwitchOffTheProgramEndsWithoutChecks) {
  Telemetry telemetry;
  Machine machine("healthy-desktop", {},
                  R"({"feature_gray_config": {"checkVideoDriverSwitch265": 0, "checkLumoDectorSwitch": 1}})");
  machine.mark();
  RunningProgram program(machine.request({}, telemetry.url()));
  ASSERT_TRUE(program.waitForExit(kQuitTimeoutMs)) << machine.trace().toStdString();
  EXPECT_EQ(program.exitCode(), 0);
  const QString trace = machine.trace();
  EXPECT_TRUE(trace.contains("function switch is false")) << trace.toStdString();
  EXPECT_TRUE(runOrder(trace).empty());
  // Started by the host with the switch off: the host is started again.
  EXPECT_EQ(hostStartsAfterExit(machine, 1), 1);
  expectNothingLeftRunning();
}

// Switched off by the settings fetched at start (as the host starts it): the
// window reports the settings result and quits at once. That report leaves
// before the process ends, whether the settings come while the launch report
// is still on its way or long after it, when nothing else is left to send.
TEST_F(WindowFlowTest, SwitchedOffRemotelyTheSettingsResultLeavesBeforeTheEnd) {
  const std::string off = R"({"feature_gray_config": {"checkVideoDriverSwitch265": 0, "checkLumoDectorSwitch": 1}})";
  lumo::testkit::LoopbackHttpServer settingsServer;
  lumo::testkit::Route slow;
  slow.contentType = "application/json";
  slow.body = off;
  slow.fault = lumo::testkit::Fault::SlowBody;
  slow.slowChunkBytes = 8;
  slow.slowChunkDelayMs = 150;
  settingsServer.serve("/settings", slow);
  ASSERT_TRUE(settingsServer.start());
  const struct {
    const char* name;
    QString settingsUrl;
    int runs;
  } cases[] = {
      {"no settings service", nowhereUrl("/settings"), 3},
      {"settings long after the launch report", QString::fromStdString(settingsServer.baseUrl() + "/settings"), 2},
  };
  for (const auto& c : cases) {
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
      Telemetry telemetry;
      ASSERT_TRUE(telemetry.started());
      Machine machine("healthy-desktop", {}, off.c_str());
      machine.mark();
      ProgramRun request = machine.request({}, telemetry.url());
      request.environment["LUMO_SETTINGS_URL"] = c.settingsUrl;
      RunningProgram program(request);
      ASSERT_TRUE(program.waitForExit(kQuitTimeoutMs)) << machine.trace().toStdString();
      EXPECT_EQ(program.exitCode(), 0);
      EXPECT_EQ(telemetry.events("env_detect_launch").size(), 1u);
      const auto results = telemetry.events("env_detector_settings_result");
      ASSERT_EQ(results.size(), 1u) << machine.trace().toStdString();
      EXPECT_EQ(results[0].params.value("config_name", ""), "settings");
      EXPECT_EQ(hostStartsAfterExit(machine, 1), 1);
      expectNothingLeftRunning();
    }
  }
}

// --- The user's language -----------------------------------------------------------

TEST_F(WindowFlowTest, TheUsersLanguageCatalogueChangesTheTextsAndMissingOnesStayEnglish) {
  struct LanguageCase {
    const char* name;
    QByteArray catalogue;  // de-DE.po in the translation folder; empty: the shipped one
    Chrome chrome;
    QStringList labels;
    QStringList buttons;
  };
  const QByteArray partial =
      "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
      "msgid \"sure\"\nmsgstr \"Bestätigen\"\n";
  const LanguageCase cases[] = {
      {"the shipped German catalogue", {}, {"Umgebungsprüfung", "Schließen"}, {"Zendra läuft flüssig auf Ihrem Computer"}, {"Bestätigen"}},
      {"a catalogue with one text: the rest in English", partial, {}, {"Your computer can run Zendra smoothly"},
       {"Bestätigen"}},
  };
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(c.name);
    Telemetry telemetry;
    Machine machine("healthy-desktop", {}, switches().c_str());
    const QString folder = machine.home() + "/translations";
    const QByteArray catalogue =
        c.catalogue.isEmpty() ? lumo::testkit::readFile(lumo::testkit::binDir() + "/translations/de-DE.po") : c.catalogue;
    ASSERT_FALSE(catalogue.isEmpty());
    lumo::testkit::writeFile(folder + "/de-DE.po", catalogue);
    lumo::testkit::writeFile(machine.config("Language"), "[General]\ncur_lan=4\n");
    Window window(machine, {"-by_user"}, telemetry, c.chrome);
    ASSERT_EQ(window.openResultPage(), "");
    for (const QString& label : c.labels)
      EXPECT_TRUE(window.pageLabels().contains(label)) << window.pageLabels().join('\n').toStdString();
    EXPECT_EQ(window.pageButtons(), c.buttons);
  }
}

}  // namespace
