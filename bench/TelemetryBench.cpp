// Telemetry queue against a loopback receiver, like for like:
//   TenThousandEvents  10,000 events handed over from 2 worker threads, until the last reply
//                      (counters: requests, time per request, events delivered).
//   ManagerRequest     one event through an idle queue: document, POST, reply.
//   BareRoundTrip/N    one POST of the body the queue builds for N events, straight through the
//                      same network stack: /1 pairs with ManagerRequest, /20 with the load's
//                      time per request (its batches are full).
//   BuildDocument      the request body for 20 events, without sending.
// Each runs several repetitions; read the spread from the _min/_max/_stddev rows.
//
//   telemetry_bench [google-benchmark flags]
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/CheckResultEvents.h"
#include "telemetry/EventTraceDocument.h"
#include "telemetry/EventTraceManager.h"
#include "tests/kit/LoopbackHttpServer.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

namespace {

// 2 threads × 5000 events give the 10,000 events that BM_TenThousandEvents checks for.
constexpr int kThreads = 2;
constexpr int kEventsPerThread = 5000;
constexpr int kRepetitions = 7;

// g_server is set in main before any benchmark runs. g_drained is set by the noTask handler and is
// cleared before each wait.
lumo::testkit::LoopbackHttpServer* g_server = nullptr;
bool g_drained = false;

// Peak resident memory of this process (VmHWM), in KiB.
long peakRssKiB() {
  // The file is read token by token. A token other than VmHWM: has the rest of its line skipped.
  // -1 is returned when the key never appears.
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

// The limit of 120000 matches the two minutes named in the skip messages.
bool spinUntil(const std::function<bool()>& condition) { return lumo::testkit::spinEventsUntil(condition, 120000); }

// The thread and index make each event's key unique, for example key_1_42.
std::shared_ptr<EventTraceBaseTask> configEvent(int thread, int i) {
  auto event = std::make_shared<EnvWriteConfigFile>();
  event->fill("globalSetting", "key_" + std::to_string(thread) + "_" + std::to_string(i), "value");
  return event;
}

std::vector<std::shared_ptr<EventTraceBaseTask>> batchOf(int count) {
  std::vector<std::shared_ptr<EventTraceBaseTask>> batch;
  for (int i = 0; i < count; ++i) batch.push_back(configEvent(0, i));
  return batch;
}

// Counts every "event": after the first "events":[ in each recorded body. A body without that
// marker counts zero, because searching from npos finds nothing.
std::size_t deliveredEvents() {
  std::size_t events = 0;
  for (const auto& r : g_server->requests()) {
    const auto pos = r.body.find("\"events\":[");
    for (auto p = r.body.find("\"event\":", pos); p != std::string::npos; p = r.body.find("\"event\":", p + 1)) ++events;
  }
  return events;
}

// Iterations(1) with manual time means each repetition times one handover from the workers plus
// the full drain.
void BM_TenThousandEvents(benchmark::State& state) {
  EventTraceManager* manager = EventTraceManager::instance();
  for (auto _ : state) {
    g_server->clearRequests();
    g_drained = false;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      workers.emplace_back([manager, t] {
        for (int i = 0; i < kEventsPerThread; ++i) manager->addTask(configEvent(t, i), false);
      });
    }
    for (auto& w : workers) w.join();
    // Both conditions are needed: the noTask signal and an idle manager.
    if (!spinUntil([&] { return g_drained && manager->isIdle(); })) {
      state.SkipWithError("no answer from the loopback receiver within 2 minutes");
      return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    const std::size_t requests = g_server->requests().size();
    const std::size_t events = deliveredEvents();
    // Any shortfall against 10,000 skips the run instead of reporting a fast time.
    if (events != static_cast<std::size_t>(kThreads * kEventsPerThread)) {
      state.SkipWithError("events were lost");
      return;
    }
    state.counters["requests"] = static_cast<double>(requests);
    // For example, 10,000 events sent in 500 requests over 1 s give 2000 µs per request.
    state.counters["us_per_request"] = seconds * 1e6 / static_cast<double>(requests);
  }
  state.counters["peak_rss_kib"] = static_cast<double>(peakRssKiB());
}

// Each iteration waits for the drain, so the next event always enters an idle queue.
void BM_ManagerRequest(benchmark::State& state) {
  EventTraceManager* manager = EventTraceManager::instance();
  const auto event = configEvent(0, 0);
  for (auto _ : state) {
    g_drained = false;
    manager->addTask(event, true);
    if (!spinUntil([&] { return g_drained && manager->isIdle(); })) {
      state.SkipWithError("no answer from the loopback receiver within 2 minutes");
      return;
    }
  }
  // Drops the requests recorded during this benchmark.
  g_server->clearRequests();
}

// Uses its own network manager and the /peer route, so the manager's queue takes no part.
// state.range(0) sets the batch size.
void BM_BareRoundTrip(benchmark::State& state) {
  QNetworkAccessManager network;
  QNetworkRequest request{QUrl(QString::fromStdString(g_server->baseUrl() + "/peer"))};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  const QByteArray body =
      QByteArray::fromStdString(event_trace_document::build(batchOf(static_cast<int>(state.range(0)))));
  for (auto _ : state) {
    QNetworkReply* reply = network.post(request, body);
    if (!spinUntil([&] { return reply->isFinished(); })) {
      state.SkipWithError("no answer from the loopback receiver within 2 minutes");
      return;
    }
    // The reply is freed once the event loop runs, which happens during a later wait.
    reply->deleteLater();
  }
  state.counters["body_bytes"] = static_cast<double>(body.size());
  g_server->clearRequests();
}

void BM_BuildDocument(benchmark::State& state) {
  const auto batch = batchOf(EventTraceManager::kMaxEventsPerRequest);
  for (auto _ : state) benchmark::DoNotOptimize(event_trace_document::build(batch));
}

// Adds min and max to the library's default aggregates over 7 repetitions, and shows only the
// aggregate rows.
void withSpread(benchmark::internal::Benchmark* b) {
  b->Repetitions(kRepetitions)
      ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
      ->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_TenThousandEvents)->Apply(withSpread)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagerRequest)->Apply(withSpread)->MinTime(0.5)->Unit(benchmark::kMicrosecond);
// Run with 1 and with kMaxEventsPerRequest events, matching ManagerRequest and the full batches of
// the load.
BENCHMARK(BM_BareRoundTrip)->Apply(withSpread)->Arg(1)->Arg(EventTraceManager::kMaxEventsPerRequest)->MinTime(0.5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildDocument)->Apply(withSpread)->Unit(benchmark::kMicrosecond);

}  // namespace

// The QCoreApplication comes first so that Qt networking and event processing have an application.
// The proxy is disabled so requests go straight to the loopback receiver.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  lumo::testkit::TempHome home;
  qputenv("LUMO_MACHINE_PROFILE", lumo::testkit::machineProfile("healthy-desktop").toUtf8());
  QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

  lumo::testkit::LoopbackHttpServer server;
  if (!server.start()) {
    std::fprintf(stderr, "cannot start the loopback receiver\n");
    return 1;
  }
  // Both routes reply with {"code":0}.
  lumo::testkit::Route ok;
  ok.body = R"({"code":0})";
  server.serve("/events", ok);
  server.serve("/peer", ok);
  // The URL is set before the first call to EventTraceManager::instance() in this file.
  qputenv("LUMO_TELEMETRY_URL", QByteArray::fromStdString(server.baseUrl() + "/events"));
  g_server = &server;
  QObject::connect(EventTraceManager::instance(), &EventTraceManager::noTask, [] { g_drained = true; });

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
