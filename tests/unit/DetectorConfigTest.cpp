/*
 * Runs the helper program detector_config_child against a loopback HTTP server and checks both the
 * JSON it prints and the files it leaves in a temporary home. Each test first sets the /settings
 * route. runChild then starts the child with the settings and telemetry URLs pointing at that
 * server and parses its output. The tests read ready_at_once, ready, signals, reports,
 * use_new_host and nv_switch from that output. With no arguments the child fetches and writes
 * settings_cache.json; with arguments it makes no request and the cache answers instead.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <vector>
#include <nlohmann/json.hpp>

#include "tests/kit/LoopbackHttpServer.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

// DetectorConfig as the window mode runs it (no arguments: fetch) and as the
// background mode runs it (arguments: no fetch, the cache serves), and the
// shared runtime's switches copied when settings arrive.

using lumo::testkit::Fault;
using lumo::testkit::LoopbackHttpServer;
using lumo::testkit::Route;

namespace {

// Served in most tests: checkNvSettingSwitch 1 comes back as nv_switch, and abtest_use_new_host
// shows as use_new_host only in a start that reads it from the cache.
constexpr char kDocument[] =
    R"({"feature_gray_config": {"checkNvSettingSwitch": 1}, "abtest_use_new_host": {"enabled": true}})";

class DetectorConfigTest : public ::testing::Test {
 protected:
  // One server per test; asserting here stops any test from running against a server that did not
  // start.
  void SetUp() override { ASSERT_TRUE(server_.start()); }

  // Replaces the /settings route, so the last call before runChild decides what the child gets;
  // the failed-fetch cases pass a Fault other than None together with status 200.
  void serve(int status, const std::string& body, Fault fault = Fault::None) {
    Route route;
    route.status = status;
    route.body = body;
    route.contentType = "application/json";
    route.fault = fault;
    server_.serve("/settings", route);
  }

  // Every start gets the same machine profile and its own telemetry and settings URLs; scenario
  // defaults to the empty text, and the other tests pass names such as "init-twice" or
  // "destroy-early".
  nlohmann::json runChild(const lumo::testkit::TempHome& home, QStringList arguments, const char* scenario = "") {
    lumo::testkit::ProgramRun run;
    run.profile = lumo::testkit::machineProfile("healthy-desktop");
    run.environment["LUMO_TELEMETRY_URL"] = QString::fromStdString(server_.baseUrl() + "/events");
    run.program = lumo::testkit::binDir() + "/detector_config_child";
    run.arguments = std::move(arguments);
    run.home = home.path();
    run.environment["LUMO_SETTINGS_URL"] = QString::fromStdString(server_.baseUrl() + "/settings");
    // Keeps any proxy configured in the environment from intercepting the loopback requests.
    run.environment["no_proxy"] = "127.0.0.1";
    run.environment["DETECTOR_CONFIG_SCENARIO"] = scenario;
    const auto result = run.run();
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // Parses without exceptions, so output that is not JSON yields a discarded value rather than
    // throwing here.
    return nlohmann::json::parse(result.standardOutput.toStdString(), nullptr, false);
  }

  LoopbackHttpServer server_;
};

// A window start waits for the fetch (ready_at_once false), sends one POST with the recorded
// device values under common_params, reports success and writes the cache; a second start in the
// same home then answers from that cache.
TEST_F(DetectorConfigTest, TheWindowStartFetchesCachesAndReports) {
  lumo::testkit::TempHome home;
  serve(200, kDocument);
  // What earlier checks recorded goes out as the device description.
  lumo::testkit::writeFile(home.configDir() + "/commonSetting.ini",
                           "[General]\nopengl_version=4.6\nnv_driver_branch_version=r550_00\n");
  const auto seen = runChild(home, {});
  const auto sent = nlohmann::json::parse(server_.requests().front().body, nullptr, false);
  EXPECT_EQ(sent["common_params"]["opengl_version"], "4.6") << sent.dump();
  EXPECT_EQ(sent["common_params"]["nv_driver_branch_version"], "r550_00");
  EXPECT_FALSE(seen["ready_at_once"].get<bool>());
  EXPECT_TRUE(seen["ready"].get<bool>());
  EXPECT_EQ(seen["signals"], nlohmann::json::array({true}));
  ASSERT_EQ(seen["reports"].size(), 1u);
  EXPECT_EQ(seen["reports"][0], nlohmann::json({{"name", "settings"}, {"success", true}, {"error_code", 0}, {"error_msg", ""}}));
  EXPECT_EQ(server_.requestCount("/settings"), 1u);
  EXPECT_EQ(server_.requests().front().method, "POST");
  EXPECT_TRUE(QFile::exists(home.configDir() + "/settings_cache.json"));
  EXPECT_FALSE(seen["use_new_host"].get<bool>()) << "read from the start-up document, which was empty";

  // The background start: no fetch, the cached switches answer at once.
  const auto background = runChild(home, {"-detect_simulate_check"});
  EXPECT_TRUE(background["ready_at_once"].get<bool>());
  EXPECT_EQ(background["signals"], nlohmann::json::array({true}));
  EXPECT_EQ(background["reports"][0]["success"], true);
  EXPECT_TRUE(background["use_new_host"].get<bool>());
  // The count is still 1 from the first run, which proves the background start read only the
  // cache.
  EXPECT_EQ(server_.requestCount("/settings"), 1u) << "no second request";
}

// Covers a server error, a body that is not JSON, and a connection fault; each case uses a fresh
// home, so no cache exists before or after, and the checks are still released with a false signal
// and error_msg "unknown".
TEST_F(DetectorConfigTest, AFailedFetchStillReleasesTheChecksWithDefaults) {
  const struct {
    int status;
    const char* body;
    Fault fault;
  } cases[] = {{500, "", Fault::None}, {200, "not json", Fault::None}, {200, "", Fault::Reset}};
  for (const auto& c : cases) {
    lumo::testkit::TempHome home;
    serve(c.status, c.body, c.fault);
    const auto seen = runChild(home, {});
    EXPECT_TRUE(seen["ready"].get<bool>());
    EXPECT_EQ(seen["signals"], nlohmann::json::array({false}));
    EXPECT_EQ(seen["reports"][0]["error_msg"], "unknown");
    EXPECT_FALSE(QFile::exists(home.configDir() + "/settings_cache.json"));
  }
}

// The result and the switches the detectors then read come from one document:
// after a failed fetch both see the cached switches, or both see none.
TEST_F(DetectorConfigTest, AFailedFetchReportsWhatTheSwitchReadersSee) {
  // Every case fails the fetch with 500, so only the cache written beforehand decides the outcome:
  // switches present gives true in all three fields, and a missing cache or one without
  // feature_gray_config gives false and 0.
  const struct {
    const char* name;
    const char* cache;  // nullptr: no cache file
    bool switches;
  } cases[] = {{"cached switches", R"({"feature_gray_config":{"checkNvSettingSwitch":1}})", true},
               {"no cache", nullptr, false},
               {"cache without switches", R"({"other":{"k":1}})", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumo::testkit::TempHome home;
    if (c.cache) lumo::testkit::writeFile(home.configDir() + "/settings_cache.json", c.cache);
    serve(500, "");
    const auto seen = runChild(home, {});
    // The signal, the report's success and nv_switch are checked against the same flag, so they
    // must agree with one another.
    EXPECT_EQ(seen["signals"], nlohmann::json::array({c.switches}));
    EXPECT_EQ(seen["reports"][0]["success"], c.switches);
    EXPECT_EQ(seen["nv_switch"], c.switches ? 1 : 0);
  }
}

// In the init-twice scenario the second start asks /gone and fails, yet it signals true and keeps
// the first fetch's nv_switch 1; the one /settings request shows the first fetch is not repeated.
TEST_F(DetectorConfigTest, ASecondStartKeepsTheFetchedDocument) {
  lumo::testkit::TempHome home;
  serve(200, kDocument);
  const auto seen = runChild(home, {}, "init-twice");
  EXPECT_EQ(server_.requestCount("/settings"), 1u);
  EXPECT_EQ(server_.requestCount("/gone"), 1u) << "the second start asked again and failed";
  EXPECT_EQ(seen["signals"], nlohmann::json::array({true, true}));
  EXPECT_EQ(seen["nv_switch"], 1) << "the first fetch's switches still answer";
  EXPECT_FALSE(seen["use_new_host"].get<bool>()) << "the start-up document stays the one the process began with";
}

// The default-reporter scenario installs no reporter, so the result must appear on /events; the
// route answers code 0 so the upload is accepted.
TEST_F(DetectorConfigTest, WithoutAReporterTheResultGoesOutAsTelemetry) {
  lumo::testkit::TempHome home;
  serve(200, kDocument);
  Route events;
  events.status = 200;
  events.body = R"({"code":0})";
  events.contentType = "application/json";
  server_.serve("/events", events);
  const auto seen = runChild(home, {}, "default-reporter");
  EXPECT_EQ(seen["signals"], nlohmann::json::array({true}));
  std::vector<nlohmann::json> results;
  for (const auto& request : server_.requests()) {
    if (request.path != "/events") continue;
    const auto document = nlohmann::json::parse(request.body, nullptr, false);
    // Skips telemetry bodies that are not an object holding an events array, such as unrelated
    // uploads.
    if (!document.is_object() || !document["events"].is_array()) continue;
    for (const auto& event : document["events"])
      if (event["event"] == "env_detector_settings_result") results.push_back(event);
  }
  ASSERT_EQ(results.size(), 1u);
  // params arrives as a JSON string inside the event, so it is parsed a second time; success is
  // then the number 1, not true.
  const auto params = nlohmann::json::parse(results[0]["params"].get<std::string>(), nullptr, false);
  EXPECT_EQ(params["success"], 1) << params.dump();
}

TEST_F(DetectorConfigTest, WithArgumentsAndNoCacheTheResultIsImmediateAndEmpty) {
  lumo::testkit::TempHome home;
  serve(200, kDocument);
  // With arguments and an empty home there is nothing to serve from, so the result is immediate
  // and false, and the served document is never requested.
  const auto seen = runChild(home, {"-check_display_drive", "NVIDIA"});
  EXPECT_TRUE(seen["ready_at_once"].get<bool>());
  EXPECT_EQ(seen["signals"], nlohmann::json::array({false}));
  EXPECT_EQ(server_.requestCount("/settings"), 0u);
}

// The second-update scenario fetches twice, yet the object hears only the first result: one signal
// and one report.
TEST_F(DetectorConfigTest, ALaterUpdateChangesNothing) {
  lumo::testkit::TempHome home;
  serve(200, kDocument);
  const auto seen = runChild(home, {}, "second-update");
  EXPECT_EQ(server_.requestCount("/settings"), 2u);
  EXPECT_EQ(seen["signals"], nlohmann::json::array({true}));
  EXPECT_EQ(seen["reports"].size(), 1u);
}

// Destroying the object early silences the signal and the report, but it does not cancel the fetch
// or the cache write.
TEST_F(DetectorConfigTest, AnObjectDestroyedBeforeTheResultHearsNothing) {
  lumo::testkit::TempHome home;
  serve(200, kDocument);
  const auto seen = runChild(home, {}, "destroy-early");
  EXPECT_EQ(seen["signals"], nlohmann::json::array());
  EXPECT_EQ(seen["reports"], nlohmann::json::array());
  EXPECT_EQ(server_.requestCount("/settings"), 1u) << "the fetch itself still ran and was cached";
  EXPECT_TRUE(QFile::exists(home.configDir() + "/settings_cache.json"));
}

// The shared runtime's switches, copied where the host's runtime reads them
// whenever settings arrive: after a fetch, or at once when none is made.
constexpr char kSharedSwitches[] =
    R"({"feature_gray_config": {"check_qmlc_gray_on": 1, "zadizuv": 0, "logmode": 1, "reduce_thread_crash": 0}})";

// Each value as written; a null text when it was not.
struct SharedCopies {
  // Read from the globalSetting file; the other two come from LumoDetector.conf under
  // "feature_gray_config.<name>".
  QString qmlcGrayOn;  // "globalSetting"
  QString zadizuv;     // the per-user store, under the full key
  QString logMode;
};

// QSettings::value returns an invalid QVariant for a missing key, and its toString is a null
// QString; the not-copied branch relies on that through isNull. reduce_thread_crash is not read
// here.
SharedCopies sharedCopies(const lumo::testkit::TempHome& home) {
  const QSettings global(home.configDir() + "/globalSetting", QSettings::IniFormat);
  const QSettings store(home.configDir() + "/Lumo Studio/LumoDetector.conf", QSettings::IniFormat);
  return {global.value("check_qmlc_gray_on").toString(), store.value("feature_gray_config.zadizuv").toString(),
          store.value("feature_gray_config.logmode").toString()};
}

// Copies happen only when settings arrive: after a successful fetch, or from the cache at a start
// with arguments. A failed fetch copies nothing, even when the cache holds the switches.
TEST_F(DetectorConfigTest, SharedRuntimeSwitchesAreCopiedWhenSettingsArrive) {
  const struct {
    const char* name;
    QStringList arguments;
    int status;          // of the fetch, when one is made
    const char* cache;   // settings_cache.json before the start; nullptr: none
    bool copied;
  } cases[] = {
      {"fetched at a window start", {}, 200, nullptr, true},
      // Nothing new arrived: nothing is copied, whatever the cache holds.
      {"fetch fails", {}, 500, kSharedSwitches, false},
      {"started with arguments: the cache is what arrives", {"-detect_simulate_check"}, 200, kSharedSwitches, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumo::testkit::TempHome home;
    if (c.cache) lumo::testkit::writeFile(home.configDir() + "/settings_cache.json", c.cache);
    // The body is always kSharedSwitches; with status 500 the child must still ignore it.
    serve(c.status, kSharedSwitches);
    runChild(home, c.arguments);
    const SharedCopies copies = sharedCopies(home);
    if (c.copied) {
      EXPECT_EQ(copies.qmlcGrayOn, "1");
      EXPECT_EQ(copies.zadizuv, "0");
      EXPECT_EQ(copies.logMode, "1");
    } else {
      EXPECT_TRUE(copies.qmlcGrayOn.isNull());
      EXPECT_TRUE(copies.zadizuv.isNull());
      EXPECT_TRUE(copies.logMode.isNull());
    }
  }
}

// The real program, started by the host with arguments, on a machine profile.
TEST_F(DetectorConfigTest, TheProgramCopiesTheSharedSwitchesAndLogsTheCrashGuards) {
  // Runs the real program on the healthy-desktop profile with a prepared cache; it is expected to
  // exit with 1.
  lumo::testkit::TempHome home;
  lumo::testkit::writeFile(home.configDir() + "/settings_cache.json", kSharedSwitches);
  lumo::testkit::ProgramRun run;
  run.home = home.path();
  run.profile = lumo::testkit::machineProfile("healthy-desktop");
  run.arguments = {"-check_display_drive", "NVIDIA"};
  // The offscreen Qt platform plugin lets the program start without a display.
  run.environment["QT_QPA_PLATFORM"] = "offscreen";
  run.environment["LUMO_TELEMETRY_URL"] = "http://127.0.0.1:9/events";  // nothing listens there
  const auto result = run.run();
  EXPECT_EQ(result.exitCode, 1) << result.standardError.toStdString();

  const SharedCopies copies = sharedCopies(home);
  EXPECT_EQ(copies.qmlcGrayOn, "1");
  EXPECT_EQ(copies.zadizuv, "0");
  EXPECT_EQ(copies.logMode, "1");
  QString trace;
  // Concatenates every trace file in the log folder, because the expected line may be in any of
  // them.
  for (const QString& file : lumo::testkit::traceFiles(home.logDir()))
    trace += QString::fromUtf8(lumo::testkit::readFile(home.logDir() + "/" + file));
  // Compared as one exact text, so any change to the wording, spacing or order of the three guard
  // states fails this check.
  EXPECT_TRUE(trace.contains(
      "Setting update,Reduce thread crash: closed.,Reduce eventloop crash: opened., QtlogFilter:opened."))
      << trace.toStdString();
}

}  // namespace
