// The telemetry queue against a loopback receiver: batching, order, failed
// batches, worker threads and quitting.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "telemetry/CheckResultEvents.h"
#include "telemetry/EventTraceManager.h"
#include "tests/kit/LoopbackHttpServer.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"
#include "tests/kit/TraceCapture.h"

namespace {

using lumo::testkit::Fault;
using lumo::testkit::LoopbackHttpServer;
using lumo::testkit::RecordedRequest;
using lumo::testkit::Route;
using lumo::testkit::TraceCapture;
using nlohmann::json;

// Upper bound for waiting on something that should happen; never a performance claim.
constexpr int kWaitMs = 20000;

LoopbackHttpServer* g_server = nullptr;

// One home, one receiver and one machine for the whole program: the manager
// is process-wide and reads its configuration once.
class TelemetryEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<lumo::testkit::TempHome>();
    qputenv("LUMO_MACHINE_PROFILE", lumo::testkit::machineProfile("healthy-desktop").toUtf8());
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    server_ = std::make_unique<LoopbackHttpServer>();
    ASSERT_TRUE(server_->start());
    Route ok;
    ok.contentType = "application/json";
    ok.body = R"({"code":0})";
    server_->serve("/events", ok);
    server_->serve("/et", ok);
    const std::pair<const char*, Fault> faults[] = {{"/refuse", Fault::Refuse},   {"/reset", Fault::Reset},
                                                    {"/500", Fault::ServerError}, {"/stall", Fault::Stall},
                                                    {"/truncated", Fault::TruncatedBody}};
    for (const auto& [path, fault] : faults) {
      Route route = ok;
      route.fault = fault;
      server_->serve(path, route);
    }
    // A temporary redirect, which asks for the same body at the new address.
    Route moved;
    moved.status = 307;
    moved.extraHeaders["Location"] = "/events";
    server_->serve("/moved", moved);
    g_server = server_.get();
    pointAt("/events");
  }
  void TearDown() override {
    g_server = nullptr;
    server_.reset();
    home_.reset();
  }
  static void pointAt(const std::string& path) {
    qputenv("LUMO_TELEMETRY_URL", QByteArray::fromStdString(g_server->baseUrl() + path));
  }

 private:
  std::unique_ptr<lumo::testkit::TempHome> home_;
  std::unique_ptr<LoopbackHttpServer> server_;
};
[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new TelemetryEnvironment);
// After the receiver's environment: the trace's first line already chooses the machine.
[[maybe_unused]] testing::Environment* const g_trace = lumo::testkit::captureTrace("TelemetryManagerTest");

std::shared_ptr<EventTraceBaseTask> numbered(const std::string& tag, int n) {
  auto event = std::make_shared<EnvWriteConfigFile>();
  event->fill(tag, std::to_string(n), "v");
  return event;
}

// The events of one request as "file:key" texts, checking the element shape on the way.
std::vector<std::string> eventsOf(const RecordedRequest& request) {
  std::vector<std::string> out;
  const json document = json::parse(request.body, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << request.body;
  if (document.is_discarded()) return out;
  EXPECT_TRUE(document["user"].is_object());
  EXPECT_TRUE(document["header"].is_object());
  EXPECT_EQ(document["verbose"], 1);
  for (const json& element : document["events"]) {
    EXPECT_EQ(element["event"], "env_write_config_success");
    EXPECT_TRUE(element["params"].is_string());
    const json params = json::parse(element["params"].get<std::string>());
    out.push_back(params["file_name"].get<std::string>() + ":" + params["key"].get<std::string>());
  }
  return out;
}

std::vector<RecordedRequest> requestsTo(const std::string& path) {
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : g_server->requests())
    if (r.path == path) out.push_back(r);
  return out;
}

bool spinUntil(const std::function<bool()>& condition) {
  return lumo::testkit::spinEventsUntil(condition, kWaitMs);
}

class TelemetryManager : public testing::Test {
 protected:
  void SetUp() override {
    manager_ = EventTraceManager::instance();
    ASSERT_TRUE(spinUntil([&] { return manager_->isIdle(); }));
    TelemetryEnvironment::pointAt("/events");
    g_server->clearRequests();
    connection_ = QObject::connect(manager_, &EventTraceManager::noTask, [this] { ++noTasks_; });
  }
  void TearDown() override {
    QObject::disconnect(connection_);
    manager_->setTransferTimeout(std::chrono::milliseconds(10000));
  }

  EventTraceManager* manager_ = nullptr;
  int noTasks_ = 0;
  QMetaObject::Connection connection_;
};

TEST_F(TelemetryManager, QueuedEventsLeaveInBatchesOfTwentyInOrder) {
  EXPECT_FALSE(manager_->openET());
  // An idle queue sends at once; the 45 that come while that request is out
  // wait for its reply and then leave 20, 20 and 5.
  manager_->addTask(numbered("opener", 0), true);
  EXPECT_FALSE(manager_->isIdle());
  for (int i = 0; i < 45; ++i) manager_->addTask(numbered("batch", i), true);

  ASSERT_TRUE(spinUntil([&] { return noTasks_ > 0; }));
  EXPECT_TRUE(manager_->isIdle());
  EXPECT_EQ(noTasks_, 1);

  const auto requests = requestsTo("/events");
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(eventsOf(requests[0]), std::vector<std::string>{"opener:0"});
  std::vector<std::string> expected;
  for (int i = 0; i < 45; ++i) expected.push_back("batch:" + std::to_string(i));
  const std::vector<std::size_t> sizes = {20, 20, 5};
  std::size_t next = 0;
  for (std::size_t r = 1; r < 4; ++r) {
    const auto events = eventsOf(requests[r]);
    ASSERT_EQ(events.size(), sizes[r - 1]);
    EXPECT_EQ(events, std::vector<std::string>(expected.begin() + next, expected.begin() + next + events.size()));
    next += events.size();
  }
  for (const RecordedRequest& r : requests) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
  }
  EXPECT_EQ(g_server->requestCount("/et"), 0u);  // the second endpoint is off by default
}

// Whatever way a request fails, its batch is gone, the next batch goes and the
// queue still reports that it drained.
TEST_F(TelemetryManager, AFailedBatchIsDroppedAndTheNextOneGoes) {
  manager_->setTransferTimeout(std::chrono::milliseconds(500));
  const std::string unused = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::unusedPort()) + "/events";
  const struct {
    const char* name;
    std::string path;  // on the receiver, or a whole address
  } cases[] = {{"refused", "/refuse"}, {"reset", "/reset"},          {"server error", "/500"},
               {"stalled", "/stall"},  {"truncated", "/truncated"}, {"nothing listening", unused},
               {"not an address", "::not an address::"},  {"unsupported scheme", "gopher://127.0.0.1/events"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_server->clearRequests();
    noTasks_ = 0;
    if (c.path.front() == '/') TelemetryEnvironment::pointAt(c.path);
    else qputenv("LUMO_TELEMETRY_URL", QByteArray::fromStdString(c.path));

    manager_->addTask(numbered("dropped", 1), true);
    manager_->addTask(numbered("waiting", 2), true);  // queued behind the failing request
    TelemetryEnvironment::pointAt("/events");
    manager_->addTask(numbered("kept", 3), false);

    // The user-interface thread keeps running while the request hangs or fails.
    bool timerFired = false;
    QTimer::singleShot(1, [&] { timerFired = true; });
    ASSERT_TRUE(spinUntil([&] { return timerFired; }));

    ASSERT_TRUE(spinUntil([&] { return noTasks_ > 0; }));
    EXPECT_TRUE(manager_->isIdle());
    // A failure noticed before "kept" is handed over sends "waiting" alone.
    std::vector<std::string> delivered;
    for (const RecordedRequest& r : requestsTo("/events")) {
      const auto events = eventsOf(r);
      delivered.insert(delivered.end(), events.begin(), events.end());
    }
    EXPECT_EQ(delivered, (std::vector<std::string>{"waiting:2", "kept:3"}));
  }
}

// Worker threads hand events over through the event loop; each thread's
// events keep their order, and none is lost or doubled.
TEST_F(TelemetryManager, EventsFromWorkerThreads) {
  constexpr int kThreads = 3;
  constexpr int kEach = 40;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([this, t] {
      // The last thread claims to be immediate; off the queue's thread that must still be safe.
      for (int i = 0; i < kEach; ++i) manager_->addTask(numbered("t" + std::to_string(t), i), t == kThreads - 1);
    });
  }
  for (auto& w : workers) w.join();
  ASSERT_TRUE(spinUntil([&] {
    std::size_t n = 0;
    for (const auto& r : requestsTo("/events")) n += eventsOf(r).size();
    return n >= kThreads * kEach && manager_->isIdle();
  }));
  std::vector<std::vector<int>> seen(kThreads);
  for (const auto& request : requestsTo("/events")) {
    const auto events = eventsOf(request);
    EXPECT_LE(events.size(), 20u);
    for (const std::string& e : events) seen[e[1] - '0'].push_back(std::stoi(e.substr(e.find(':') + 1)));
  }
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> expected(kEach);
    for (int i = 0; i < kEach; ++i) expected[i] = i;
    EXPECT_EQ(seen[t], expected) << "thread " << t;
  }
}

// A receiver that read a batch and then reset the connection got it: that batch
// failed and never arrives again, nor after a redirect that asks for it elsewhere.
TEST_F(TelemetryManager, ABatchIsPostedAtMostOnce) {
  for (const char* path : {"/reset", "/moved"}) {
    SCOPED_TRACE(path);
    g_server->clearRequests();
    TraceCapture::take();
    noTasks_ = 0;
    TelemetryEnvironment::pointAt(path);
    manager_->addTask(numbered("once", 1), true);
    ASSERT_TRUE(spinUntil([&] { return noTasks_ > 0; }));
    TelemetryEnvironment::pointAt("/events");

    // Another batch has gone and come back since: nothing of the first is still on its way.
    manager_->addTask(numbered("after", 2), true);
    ASSERT_TRUE(spinUntil([&] { return noTasks_ > 1; }));
    std::vector<std::string> posted;
    for (const RecordedRequest& r : g_server->requests()) {
      const auto events = eventsOf(r);
      if (!events.empty() && events.front() == "once:1") posted.push_back(r.path);
    }
    EXPECT_EQ(posted, std::vector<std::string>{path});
    const auto warnings = TraceCapture::takeTexts(kTraceWarning);
    const auto drops = std::count_if(warnings.begin(), warnings.end(), [](const std::string& line) {
      return line.find("telemetry batch dropped") != std::string::npos;
    });
    EXPECT_EQ(drops, 1);
  }
}

TEST_F(TelemetryManager, QuittingForgetsTheRequestInFlight) {
  manager_->setTransferTimeout(std::chrono::milliseconds(1500));
  TelemetryEnvironment::pointAt("/stall");
  manager_->addTask(numbered("stalled", 1), true);
  ASSERT_TRUE(spinUntil([] { return g_server->requestCount("/stall") >= 1; }));
  EXPECT_FALSE(manager_->isIdle());
  manager_->onAboutToQuit();
  EXPECT_TRUE(manager_->isIdle());

  // A new event goes at once, and the forgotten reply arriving later does not
  // count as the new request's.
  TelemetryEnvironment::pointAt("/events");
  manager_->addTask(numbered("after", 2), true);
  EXPECT_FALSE(manager_->isIdle());
  ASSERT_TRUE(spinUntil([&] { return manager_->isIdle(); }));
  ASSERT_EQ(requestsTo("/events").size(), 1u);
  EXPECT_EQ(eventsOf(requestsTo("/events")[0]), std::vector<std::string>{"after:2"});
  bool waited = false;
  QTimer::singleShot(2000, [&] { waited = true; });
  ASSERT_TRUE(spinUntil([&] { return waited; }));
  EXPECT_TRUE(manager_->isIdle());
}

}  // namespace
