#include <gtest/gtest.h>

#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/kit/AtspiDesktop.h"
#include "tests/kit/HostAppStarts.h"
#include "tests/kit/LoopbackHttpServer.h"
#include "tests/kit/Subreaper.h"
#include "tests/unit/DetectionRun.h"

// The window's page flows as a person meets them: the real program on an
// example machine, its pages read and its buttons pressed over the
// accessibility bus, and what each press left behind (reports, stored keys,
// host starts, addresses opened, the end of the process).

using lumo::testkit::AtspiDesktop;
using lumo::testkit::AtspiNode;
using namespace detection_run;

namespace {

constexpr char kWindowTitle[] = "Environment testing";
constexpr int kAppTimeoutMs = 30000;
constexpr int kChainTimeoutMs = 120000;
constexpr int kQuitTimeoutMs = 20000;

// The switches of scripts/demo.sh: every check on, and a newer driver on offer for the RTX 3060.
constexpr char kDemoSwitches[] =
    R"({"feature_gray_config": {"checkVideoDriverSwitch265": 1, "checkLumoDectorSwitch": 1, "checkLumoHwSwitch": 1,
 "checkQt6RenderEnvSwitch": 1, "checkOpenglVersionSwitch": 1, "check_cbr_encode_switch": 1,
 "checkIntelDiscreteCardSwitch": 1, "checkNvSettingSwitch": 1, "checkNvidiaGSyncSwitch": 1,
 "checkUnknowDeviceSwitch": 1, "checkLinkCableSwitch": 1, "show_nvsetting_confirm_switch": 1,
 "checkUpdateDriverSwitch": 1, "can_quit_on_loading": %CAN_QUIT%,
 "video_driver_download_config": {"download_config": {"NVIDIA": [
   {"support_os": [">=10.0.17763"], "support_video_card": ["NVIDIA GeForce RTX 3060"], "check_isnotebook": 0,
    "check_type": 0, "vendorID": "10DE", "date": "2024/2/21", "url": "https://packages.example/nv/551.61.exe",
    "md5": "0123456789abcdef0123456789abcdef", "version": "31.0.15.5161", "size": "654321000",
    "package_type": "exe"}]}}}})";

std::string switches(int canQuitOnLoading = 1) {
  std::string text = kDemoSwitches;
  text.replace(text.find("%CAN_QUIT%"), 10, std::to_string(canQuitOnLoading));
  return text;
}

// What the telemetry receiver got: each event's name and parameters, in order.
struct Event {
  std::string name;
  json params;
};

class Telemetry {
 public:
  Telemetry() {
    lumo::testkit::Route accepted;
    accepted.body = R"({"code":0})";
    accepted.contentType = "application/json";
    server_.serve("/events", accepted);
    started_ = server_.start();
  }
  bool started() const { return started_; }
  QString url() const { return QString::fromStdString(server_.baseUrl() + "/events"); }

  std::vector<Event> events(const std::string& name) const {
    std::vector<Event> found;
    for (const auto& request : server_.requests()) {
      const json document = json::parse(request.body, nullptr, false);
      if (!document.is_object() || !document["events"].is_array()) continue;
      for (const json& event : document["events"]) {
        if (event.value("event", "") != name) continue;
        const json params = event["params"].is_string() ? json::parse(event["params"].get<std::string>(), nullptr, false)
                                                         : event["params"];
        found.push_back({name, params});
      }
    }
    return found;
  }
  // "page/button" of every click report.
  QStringList clicks() const {
    QStringList out;
    for (const Event& e : events("update_video_driver_btn_click_event"))
      out << QString::fromStdString(e.params.value("page_name", "") + "/" + e.params.value("btn_name", ""));
    return out;
  }
  QStringList exposures() const {
    QStringList out;
    for (const Event& e : events("update_video_driver_page_exposure_event"))
      out << QString::fromStdString(e.params.value("page_name", ""));
    return out;
  }
  // "stage=accept" of every tip-window report.
  QStringList tips() const {
    QStringList out;
    for (const Event& e : events("update_video_driver_tip"))
      out << QString::fromStdString(e.params.value("stage", "") + "=" + e.params.value("accept", ""));
    return out;
  }

 private:
  lumo::testkit::LoopbackHttpServer server_;
  bool started_ = false;
};

// The window's own texts in the language shown.
struct Chrome {
  QString title = QString::fromLatin1(kWindowTitle);
  QString close = QStringLiteral("Close");
};

// The real program with its window found on the accessibility bus.
class Window {
 public:
  Window(Machine& machine, const QStringList& arguments, const Telemetry& telemetry, Chrome chrome = {})
      : machine_(machine), chrome_(std::move(chrome)) {
    machine.mark();
    request_ = AtspiDesktop::accessible(machine.request(arguments, telemetry.url()));
    program_ = std::make_unique<RunningProgram>(request_);
  }

  // Finds the frame; false (with what the bus shows in `why`) when it never shows.
  bool find(std::string& why) {
    if (!program_->started()) {
      why = "not started";
      return false;
    }
    app_ = AtspiDesktop::waitForApp(request_, kAppTimeoutMs);
    if (app_.isNull()) {
      why = "never on the accessibility bus\n" + AtspiDesktop::dump().toStdString();
      return false;
    }
    lumo::testkit::waitUntil(
        [&] {
          for (const AtspiNode& window : app_.children())
            if (window.role() == "frame" && window.name() == chrome_.title && window.isShowing()) frame_ = window;
          return !frame_.isNull();
        },
        kAppTimeoutMs, 100);
    if (frame_.isNull()) why = "no frame\n" + app_.dump().toStdString();
    return !frame_.isNull();
  }

  // Waits for the end of the chain and then for a page whose buttons are up.
  bool waitForResultPage() {
    if (!waitFor([&] { return machine_.trace().contains(kChainEnded) || program_->waitForExit(0); }, kChainTimeoutMs))
      return false;
    return lumo::testkit::waitUntil([&] { return !pageButtons().isEmpty(); }, 10000, 100);
  }

  // Finds the frame and waits for its result page: empty when both came, else what went wrong.
  std::string openResultPage() {
    std::string why;
    if (!find(why)) return why;
    if (!waitForResultPage()) return "no result page\n" + dump();
    return {};
  }

  // The showing texts and buttons of the page (the title bar's are not the page's).
  QStringList pageLabels() const { return showing("label", chrome_.title); }
  QStringList pageButtons() const { return showing("push button", chrome_.close); }

  AtspiNode button(const QString& name, int timeoutMs = 10000) const {
    return frame_.waitFor("push button", name, timeoutMs);
  }
  // A box the program put up over the window (a question or a notice), found by one of its texts.
  AtspiNode box(const QString& text, int timeoutMs = 10000) const {
    AtspiNode found;
    lumo::testkit::waitUntil(
        [&] {
          for (const AtspiNode& window : app_.children()) {
            if (window.role() == "frame" || !window.isShowing()) continue;
            if (!window.findIf([&](const AtspiNode& n) { return n.text() == text; }).isNull()) found = window;
          }
          return !found.isNull();
        },
        timeoutMs, 100);
    return found;
  }

  bool ends() { return program_->waitForExit(kQuitTimeoutMs); }
  RunningProgram& program() { return *program_; }
  const AtspiNode& frame() const { return frame_; }
  std::string dump() const { return app_.dump().toStdString() + "\n" + machine_.trace().toStdString(); }

 private:
  QStringList showing(const QString& role, const QString& skip) const {
    QStringList out;
    for (const AtspiNode& node : frame_.findAll(role))
      if (node.isShowing() && node.text() != skip) out << node.text();
    return out;
  }

  Machine& machine_;
  Chrome chrome_;
  ProgramRun request_;
  std::unique_ptr<RunningProgram> program_;
  AtspiNode app_;
  AtspiNode frame_;
};

// Makes the named checks fail through their test switches ("buriedPointLogCfg").
void forceFailures(const Machine& machine, const QStringList& checks) {
  if (checks.isEmpty()) return;
  QByteArray text = "[General]\n";
  for (const QString& check : checks) text += check.toUtf8() + "=false\n";
  lumo::testkit::writeFile(machine.config("buriedPointLogCfg"), text);
}

QVariant storeValue(const Machine& machine, const char* key) {
  QSettings store(machine.userStore(), QSettings::IniFormat);
  return store.value(key);
}

QStringList openedUrls(const Machine& machine) {
  QStringList urls;
  const QDir states(machine.home() + "/testbed");
  for (const QString& name : states.entryList({"*.state.json"}, QDir::Files)) {
    const json state = json::parse(lumo::testkit::readFile(states.filePath(name)).toStdString(), nullptr, false);
    if (!state.is_object() || !state.contains("desktop")) continue;
    for (const json& url : state["desktop"].value("opened_urls", json::array())) urls << QString::fromStdString(url);
  }
  return urls;
}

// The host starts recorded once they are all in; the host itself (a stand-in
// that ends at once) may still be finishing when the window has gone.
int hostStartsAfterExit(const Machine& machine, int expected) {
  lumo::testkit::waitUntil(
      [&] { return static_cast<int>(lumo::testkit::hostAppStarts(machine.home()).size()) >= expected; }, 10000, 50);
  // Ended ones stay as zombies (no command line) until reaped here.
  QStringList ended;
  const bool allEnded = lumo::testkit::waitUntil(
      [&] {
        ended = lumo::testkit::childProcesses();
        return std::all_of(ended.begin(), ended.end(), [](const QString& c) { return !c.trimmed().contains(' '); });
      },
      10000, 50);
  if (allEnded) lumo::testkit::endChildProcesses(ended);  // a live one is left for the leftover check
  return static_cast<int>(lumo::testkit::hostAppStarts(machine.home()).size());
}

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
    const char* question = "Environment is being tested. Are you sure to exit environment testing?";
    AtspiNode close = window.button("Close");
    ASSERT_TRUE(close.press());
    AtspiNode box = window.box(question);
    ASSERT_FALSE(box.isNull()) << window.dump();
    ASSERT_TRUE(box.find("push button", "Cancel").press());
    EXPECT_FALSE(window.program().waitForExit(1000)) << "Cancel must keep the window";
    EXPECT_FALSE(machine.trace().contains(kChainEnded));

    ASSERT_TRUE(close.press());
    box = window.box(question);
    ASSERT_FALSE(box.isNull()) << window.dump();
    ASSERT_TRUE(box.find("push button", "Confirm").press());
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
