// Telemetry queue under load: 10,000 events from 2 worker threads posted to a
// loopback receiver. Reports the wall time, the requests and the peak memory,
// and sets the posting cost per event beside its peer, one plain HTTP round
// trip on the same receiver through the same network stack.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/CheckResultEvents.h"
#include "telemetry/EventTraceManager.h"
#include "tests/kit/LoopbackHttpServer.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

namespace {

constexpr int kThreads = 2;
constexpr int kEventsPerThread = 5000;
constexpr int kRoundTrips = 300;

// Peak resident memory of this process (VmHWM), in KiB.
long peakRssKiB() {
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

void spinUntil(const std::function<bool()>& condition) {
  if (lumo::testkit::spinEventsUntil(condition, 120000)) return;
  std::fprintf(stderr, "no answer from the loopback receiver within 2 minutes\n");
  std::exit(1);
}

// Mean time of one POST with a typical request body, waited for one after another.
double roundTripMicros(const std::string& url, const QByteArray& body) {
  QNetworkAccessManager network;
  QNetworkRequest request{QUrl(QString::fromStdString(url))};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  for (int warm = 0; warm < 20; ++warm) {
    QNetworkReply* reply = network.post(request, body);
    spinUntil([&] { return reply->isFinished(); });
    reply->deleteLater();
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRoundTrips; ++i) {
    QNetworkReply* reply = network.post(request, body);
    spinUntil([&] { return reply->isFinished(); });
    reply->deleteLater();
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::micro>(elapsed).count() / kRoundTrips;
}

}  // namespace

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
  lumo::testkit::Route ok;
  ok.body = R"({"code":0})";
  server.serve("/events", ok);
  server.serve("/peer", ok);
  qputenv("LUMO_TELEMETRY_URL", QByteArray::fromStdString(server.baseUrl() + "/events"));

  EventTraceManager* manager = EventTraceManager::instance();
  bool drained = false;
  QObject::connect(manager, &EventTraceManager::noTask, [&] { drained = true; });
  const long rssBefore = peakRssKiB();

  // Workers only hand events over; the user-interface thread sends them.
  std::atomic<long long> postingNanos{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      long long spent = 0;
      for (int i = 0; i < kEventsPerThread; ++i) {
        auto event = std::make_shared<EnvWriteConfigFile>();
        event->fill("globalSetting", "key_" + std::to_string(t) + "_" + std::to_string(i), "value");
        const auto before = std::chrono::steady_clock::now();
        manager->addTask(std::move(event), false);
        spent += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - before).count();
      }
      postingNanos += spent;
    });
  }
  for (auto& w : workers) w.join();
  spinUntil([&] { return drained && manager->isIdle(); });
  const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long rssAfter = peakRssKiB();

  std::size_t events = 0;
  const auto requests = server.requests();
  std::string largestBody;
  for (const auto& r : requests) {
    if (r.body.size() > largestBody.size()) largestBody = r.body;
    const auto pos = r.body.find("\"events\":[");
    for (auto p = r.body.find("\"event\":", pos); p != std::string::npos; p = r.body.find("\"event\":", p + 1)) ++events;
  }

  const double postNs = static_cast<double>(postingNanos.load()) / (kThreads * kEventsPerThread);
  const double peerUs = roundTripMicros(server.baseUrl() + "/peer", QByteArray::fromStdString(largestBody));
  const double perRequestUs = wallMs * 1000.0 / static_cast<double>(requests.size());

  std::printf("events posted            %d from %d worker threads\n", kThreads * kEventsPerThread, kThreads);
  std::printf("events delivered         %zu\n", events);
  std::printf("requests                 %zu (largest body %zu bytes)\n", requests.size(), largestBody.size());
  std::printf("wall time                %.1f ms (posting to last reply)\n", wallMs);
  std::printf("peak memory              %ld KiB (%ld KiB before posting)\n", rssAfter, rssBefore);
  std::printf("posting cost per event   %.0f ns (worker side, addTask)\n", postNs);
  std::printf("peer: loopback round trip %.0f us per POST of the largest body, %d in a row\n", peerUs, kRoundTrips);
  std::printf("ratio posting / round trip  %.5f\n", postNs / 1000.0 / peerUs);
  std::printf("manager time per request    %.0f us, ratio to round trip %.2f\n", perRequestUs, perRequestUs / peerUs);
  return events == static_cast<std::size_t>(kThreads * kEventsPerThread) ? 0 : 1;
}
