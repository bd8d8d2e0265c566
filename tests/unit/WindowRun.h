#pragma once

#include <QDir>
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

// The real program's window as an assistive tool meets it, for the tests that
// walk its pages: the program started on a machine with telemetry received by
// a loopback server, its frame found on the accessibility bus, its texts read
// and its buttons found; and what a run left behind on the machine.
namespace window_run {

using lumo::testkit::AtspiDesktop;
using lumo::testkit::AtspiNode;
using namespace detection_run;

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

inline std::string switches(int canQuitOnLoading = 1) {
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
    return texts("update_video_driver_btn_click_event",
                 [](const json& p) { return p.value("page_name", "") + "/" + p.value("btn_name", ""); });
  }
  QStringList exposures() const {
    return texts("update_video_driver_page_exposure_event", [](const json& p) { return p.value("page_name", ""); });
  }
  // "stage=accept" of every tip-window report.
  QStringList tips() const {
    return texts("update_video_driver_tip",
                 [](const json& p) { return p.value("stage", "") + "=" + p.value("accept", ""); });
  }

 private:
  template <typename Text>
  QStringList texts(const std::string& event, Text text) const {
    QStringList out;
    for (const Event& e : events(event)) out << QString::fromStdString(text(e.params));
    return out;
  }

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
  // `environment`: more variables for the program (on top of the machine's).
  Window(Machine& machine, const QStringList& arguments, const Telemetry& telemetry, Chrome chrome = {},
         const QMap<QString, QString>& environment = {})
      : machine_(machine), chrome_(std::move(chrome)) {
    machine.mark();
    ProgramRun request = machine.request(arguments, telemetry.url());
    for (auto it = environment.begin(); it != environment.end(); ++it) request.environment[it.key()] = it.value();
    request_ = AtspiDesktop::accessible(request);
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

  // Presses the title bar's Close, expects the box asking `question` and presses `answer` in it.
  bool answerCloseQuestion(const QString& question, const QString& answer) const {
    if (!button(chrome_.close).press()) return false;
    const AtspiNode asked = box(question);
    return !asked.isNull() && asked.find("push button", answer).press();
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
inline void forceFailures(const Machine& machine, const QStringList& checks) {
  if (checks.isEmpty()) return;
  QByteArray text = "[General]\n";
  for (const QString& check : checks) text += check.toUtf8() + "=false\n";
  lumo::testkit::writeFile(machine.config("buriedPointLogCfg"), text);
}

inline QVariant storeValue(const Machine& machine, const char* key) {
  QSettings store(machine.userStore(), QSettings::IniFormat);
  return store.value(key);
}

inline QStringList openedUrls(const Machine& machine) {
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
inline int hostStartsAfterExit(const Machine& machine, int expected) {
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

}  // namespace window_run
