#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "drivercheck/GpuBugListCache.h"
#include "drivercheck/GpuBugListMgr.h"
#include "telemetry/EventTraceBaseTask.h"
#include "tests/kit/LoopbackHttpServer.h"
#include "tests/kit/TempHome.h"
#include "tests/kit/TraceCapture.h"
#include "tests/unit/GpuBugListFakeHost.h"
#include "tests/unit/TestCards.h"

// The bug-list download against the loopback server: a served list is used,
// a failed or late download falls back to the bundled copy, a downloaded list
// that cannot be read gives no results (never "no bugs"), the wait is bounded,
// and a list never requested is not waited for.

namespace {

using lumo::testkit::Fault;
using lumo::testkit::LoopbackHttpServer;
using lumo::testkit::Route;
using nlohmann::json;

[[maybe_unused]] testing::Environment* const g_traceEnvironment = lumo::testkit::captureTrace("GpuBugListMgrTest");

const char kListPath[] = "/obj/nimbo-packages/driver/gpu_driver_bug_list.json";

// The served list and the bundled one name different features, so the result
// tells which list the check read.
const json kServed = {{"entries", {{{"id", 1}, {"vendor_id", {"0x8086"}}, {"features", {"disable_vp_scaling"}}}}}};
const json kBundled = {{"entries", {{{"id", 2}, {"features", {"disable_nv12_dxgi_video"}}}}}};
const json kServedResult = {{"8086_9A49", {{"disable_vp_scaling", 1}}}};
const json kBundledResult = {{"8086_9A49", {{"disable_nv12_dxgi_video", 1}}}};

Route route(std::string body, Fault fault = Fault::None) {
  Route r;
  r.body = std::move(body);
  r.fault = fault;
  r.contentType = "application/json";
  return r;
}

struct Reported {
  std::string name;
  nlohmann::ordered_json params;
};

class BugListMgrTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(server_.start());
    bundled_ = dir_.filePath("Resources/gpu_driver_bug_list.json");
    QDir().mkpath(dir_.filePath("Resources"));
    lumo::testkit::writeFile(bundled_, QByteArray::fromStdString(kBundled.dump()));
    host_.machineCards = {card(CardVendorType::Intel, "8086", "9A49", "Intel(R) UHD Graphics", "31.0.101.4502")};
    host_.switches = {{"disable_vp_scaling", "open"}, {"disable_nv12_dxgi_video", "open"}};
  }

  GpuBugListMgr::Environment environment(bool switchOn, std::chrono::milliseconds waitLimit) {
    GpuBugListMgr::Environment env;
    env.listSwitch = [switchOn] { return switchOn; };
    env.listUrl = [this] { return url_.isEmpty() ? QString::fromStdString(server_.baseUrl() + kListPath) : url_; };
    env.downloadDir = [this] { return dir_.filePath("downloads"); };
    env.bundledListPath = [this] { return bundled_; };
    env.report = [this](std::shared_ptr<EventTraceBaseTask> event) {
      std::lock_guard<std::mutex> lock(mutex_);
      reported_.push_back({event->name(), event->params()});
    };
    env.cache = &cache_;
    env.waitLimit = waitLimit;
    return env;
  }

  // DoCheck on a worker while this thread delivers the loader's answers.
  qint64 runCheck(GpuBugListMgr& mgr, bool simulate = false) {
    std::atomic<bool> done{false};
    QElapsedTimer timer;
    timer.start();
    std::thread worker([&] {
      mgr.DoCheck(simulate, host_);
      done = true;
    });
    while (!done && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    return timer.elapsed();
  }

  // Lets queued answers arrive (a download that finishes right after Init).
  void settle(GpuBugListMgr& mgr, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (mgr.downloadState() == GpuBugListMgr::Downloading && timer.elapsed() < ms)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  std::vector<Reported> reported() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reported_;
  }

  lumo::testkit::TempHome home_;
  QTemporaryDir dir_;
  LoopbackHttpServer server_;
  QString url_;
  QString bundled_;
  GpuBugListCache cache_;
  FakeBugListHost host_;
  std::mutex mutex_;
  std::vector<Reported> reported_;
};

TEST_F(BugListMgrTest, ServedListIsDownloadedAndUsed) {
  server_.serve(kListPath, route(kServed.dump()));
  GpuBugListMgr mgr(environment(true, std::chrono::seconds(10)));
  mgr.Init();
  runCheck(mgr);
  EXPECT_EQ(mgr.downloadState(), GpuBugListMgr::Finished);
  EXPECT_EQ(mgr.resultJson(), kServedResult);
  EXPECT_EQ(server_.requestCount(kListPath), 1u);
  EXPECT_TRUE(QFile::exists(dir_.filePath("downloads/gpu_driver_bug_list.json")));

  const auto events = reported();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "env_detector_settings_request");
  EXPECT_EQ(events[0].params["config_name"], "gpu_driver_bug_list");
  EXPECT_EQ(events[0].params["config_url"], server_.baseUrl() + kListPath);
  EXPECT_EQ(events[1].name, "env_detector_settings_result");
  EXPECT_EQ(events[1].params["success"], 1);
  EXPECT_EQ(events[1].params["config_name"], "gpu_driver_bug_list");

  // The cache file is written after a real run.
  const json cache = json::parse(lumo::testkit::readFile(GpuBugListCache::filePath()).toStdString());
  EXPECT_EQ(cache, json::parse(R"({"8086_9A49":[{"feature":"disable_vp_scaling","feature_value":1}]})"));

  // One download per process, however often it is asked for.
  mgr.Init();
  runCheck(mgr);
  EXPECT_EQ(server_.requestCount(kListPath), 1u);
}

TEST_F(BugListMgrTest, AFailedDownloadFallsBackToTheBundledListAnUnreadableOneGivesNoResults) {
  const struct {
    const char* name;
    Route route;
    bool downloadSucceeds;  // the transfer worked; its content is what fails, so nothing is evaluated
  } cases[] = {
      {"404", route("", Fault::NotFound), false},
      {"500", route("", Fault::ServerError), false},
      {"closed without answer", route(kServed.dump(), Fault::Refuse), false},
      {"reset", route(kServed.dump(), Fault::Reset), false},
      {"truncated", route(kServed.dump(), Fault::TruncatedBody), false},
      // A valid list padded far past any real one: never downloaded whole, never read.
      {"huge", route(kServed.dump() + std::string(10 * 1024 * 1024, ' ')), false},
      {"not JSON", route("<html><body>Service Unavailable</body></html>"), true},
      {"entries missing", route(R"({"entry":[]})"), true},
      {"entries of the wrong type", route(R"({"entries":{"id":1}})"), true},
      {"nested too deep", route(R"({"entries":[],"x":)" + std::string(100, '[') + std::string(100, ']') + "}"),
       true},
      {"empty body", route(""), true},
  };
  // What an earlier run, with a newer list than the bundled one, left behind.
  const QByteArray previousCache = R"({"8086_9A49":[{"feature":"disable_vp_scaling","feature_value":1}]})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.serve(kListPath, c.route);
    lumo::testkit::writeFile(GpuBugListCache::filePath(), previousCache);
    reported_.clear();
    GpuBugListCache cache;
    GpuBugListMgr::Environment env = environment(true, std::chrono::seconds(10));
    env.cache = &cache;
    GpuBugListMgr mgr(env);
    mgr.Init();
    runCheck(mgr);
    const auto events = reported();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].name, "env_detector_settings_result");
    EXPECT_EQ(events[1].params["success"], c.downloadSucceeds ? 1 : 0);
    if (c.downloadSucceeds) {
      EXPECT_EQ(mgr.downloadState(), GpuBugListMgr::Finished);
      EXPECT_EQ(mgr.resultJson(), json::object());
      EXPECT_EQ(lumo::testkit::readFile(GpuBugListCache::filePath()), previousCache);
    } else {
      EXPECT_EQ(mgr.downloadState(), GpuBugListMgr::Failed);
      EXPECT_EQ(events[1].params["err_msg"], "unknown");
      EXPECT_EQ(mgr.resultJson(), kBundledResult);
      EXPECT_EQ(json::parse(lumo::testkit::readFile(GpuBugListCache::filePath()).toStdString()),
                json::parse(R"({"8086_9A49":[{"feature":"disable_nv12_dxgi_video","feature_value":1}]})"));
    }
  }
}

TEST_F(BugListMgrTest, NothingListeningFallsBack) {
  url_ = QString("http://127.0.0.1:%1%2").arg(LoopbackHttpServer::unusedPort()).arg(kListPath);
  GpuBugListMgr mgr(environment(true, std::chrono::seconds(10)));
  mgr.Init();
  runCheck(mgr);
  EXPECT_EQ(mgr.downloadState(), GpuBugListMgr::Failed);
  EXPECT_EQ(mgr.resultJson(), kBundledResult);
}

// The list changes render settings: it never comes in the clear from another computer, at
// the first address or after a redirect, and such an address counts as a failed download.
TEST_F(BugListMgrTest, AnAddressTheRuleRefusesFallsBack) {
  Route away;
  away.status = 302;
  away.extraHeaders = {{"Location", "http://lists.invalid/gpu_driver_bug_list.json"}};
  server_.serve(kListPath, away);
  for (const QString& address : {QString("http://lists.invalid/gpu_driver_bug_list.json"), QString()}) {
    SCOPED_TRACE(address.isEmpty() ? "redirected" : "first address");
    url_ = address;
    reported_.clear();
    lumo::testkit::TraceCapture::take();
    GpuBugListMgr mgr(environment(true, std::chrono::seconds(10)));
    mgr.Init();
    runCheck(mgr);
    EXPECT_EQ(mgr.downloadState(), GpuBugListMgr::Failed);
    EXPECT_EQ(mgr.resultJson(), kBundledResult);
    const auto events = reported();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].params["success"], 0);
    const std::vector<std::string> lines = lumo::testkit::TraceCapture::takeTexts();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("address refused, plain http to another computer: http://lists.invalid/") != std::string::npos;
    }));
  }
}

TEST_F(BugListMgrTest, StalledDownloadIsWaitedForOnlyUpToTheLimit) {
  server_.serve(kListPath, route("", Fault::Stall));
  const auto limit = std::chrono::milliseconds(1500);
  GpuBugListMgr mgr(environment(true, limit));
  mgr.Init();
  ASSERT_TRUE(server_.waitForRequests(1, 5000));
  const qint64 elapsed = runCheck(mgr);
  EXPECT_GE(elapsed, limit.count() - 50);
  EXPECT_LT(elapsed, limit.count() + 5000);
  EXPECT_EQ(mgr.downloadState(), GpuBugListMgr::Failed);
  EXPECT_EQ(mgr.resultJson(), kBundledResult);
  const auto events = reported();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].params["success"], 0);
  EXPECT_EQ(events[1].params["err_msg"], "timeout");
}

TEST_F(BugListMgrTest, FinishedDownloadIsNotWaitedForAgain) {
  server_.serve(kListPath, route(kServed.dump()));
  GpuBugListMgr mgr(environment(true, std::chrono::seconds(10)));
  mgr.Init();
  settle(mgr);
  ASSERT_EQ(mgr.downloadState(), GpuBugListMgr::Finished);
  EXPECT_LT(runCheck(mgr), 2000);
  EXPECT_EQ(mgr.resultJson(), kServedResult);
}

TEST_F(BugListMgrTest, SwitchOffRequestsNothingWaitsForNothingAndReportsNothing) {
  server_.serve(kListPath, route(kServed.dump()));
  GpuBugListMgr mgr(environment(false, std::chrono::seconds(10)));
  mgr.Init();
  EXPECT_LT(runCheck(mgr), 3000);
  EXPECT_EQ(server_.requestCount(kListPath), 0u);
  EXPECT_TRUE(reported().empty());
  EXPECT_EQ(mgr.downloadState(), GpuBugListMgr::Idle);
  EXPECT_EQ(mgr.resultJson(), kBundledResult);
}

TEST_F(BugListMgrTest, SimulatedRunLeavesTheCacheFileAlone) {
  server_.serve(kListPath, route(kServed.dump()));
  lumo::testkit::writeFile(GpuBugListCache::filePath(), "{\"previous\":[]}");
  GpuBugListMgr mgr(environment(true, std::chrono::seconds(10)));
  mgr.Init();
  runCheck(mgr, true);
  EXPECT_EQ(mgr.resultJson(), kServedResult);
  EXPECT_EQ(lumo::testkit::readFile(GpuBugListCache::filePath()), "{\"previous\":[]}");
  EXPECT_TRUE(host_.writes.empty());
}

TEST_F(BugListMgrTest, NoReadableListAtAllKeepsThePreviousCache) {
  server_.serve(kListPath, route("", Fault::NotFound));
  QFile::remove(bundled_);
  lumo::testkit::writeFile(GpuBugListCache::filePath(), "{\"previous\":[]}");
  GpuBugListMgr mgr(environment(true, std::chrono::seconds(10)));
  mgr.Init();
  runCheck(mgr);
  EXPECT_EQ(mgr.resultJson(), json::object());
  EXPECT_EQ(lumo::testkit::readFile(GpuBugListCache::filePath()), "{\"previous\":[]}");
}

// The list shipped in the application folder, on the hybrid notebook: its Intel
// driver gets the video-render remedy, its older NVIDIA driver the shim mode.
TEST_F(BugListMgrTest, ShippedListHitsTheHybridNotebook) {
  bundled_ = QStringLiteral(LUMO_TEST_BIN_DIR "/Resources/gpu_driver_bug_list.json");
  ASSERT_TRUE(QFile::exists(bundled_));
  host_.machineCards = {
      card(CardVendorType::Intel, "8086", "9A49", "Intel(R) UHD Graphics", "31.0.101.4502", "2023/6/14"),
      card(CardVendorType::NVIDIA, "10DE", "25A2", "NVIDIA GeForce RTX 3050 Laptop GPU", "31.0.15.3742", "2023/7/21")};
  host_.switches = {{"disable_hw_video_render", "open"}, {"nv_shim_render_mode", "open"},
                    {"disable_hw_qt_render", "open"}, {"disable_d3d11_video_decoder", "open"}};
  host_.daemonExitCode = 1;
  host_.os = {true, 10, 0, 22631, ""};
  GpuBugListMgr mgr(environment(false, std::chrono::seconds(10)));
  runCheck(mgr);
  const json result = mgr.resultJson();
  EXPECT_EQ(result["8086_9A49"]["disable_hw_video_render"], 1);
  EXPECT_EQ(result["10DE_25A2"]["disable_hw_video_render"], 0);
  EXPECT_EQ(result["10DE_25A2"]["nv_shim_render_mode"], 1);
  EXPECT_EQ(result["8086_9A49"]["nv_shim_render_mode"], 0);
  EXPECT_EQ(result["8086_9A49"]["disable_hw_qt_render"], 0);  // its entry is switched off
  EXPECT_EQ(result["10DE_25A2"]["disable_d3d11_video_decoder"], 0);  // older systems only
  EXPECT_EQ(host_.writes, std::vector<std::string>{"lumosdk.ini:settings/angle_device=warp"});
  EXPECT_EQ(host_.shimCalls, 1);
}

}  // namespace
