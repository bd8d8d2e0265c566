// With "openET" on in "buriedPointLogCfg", every batch also goes to the second
// endpoint and the document is logged at warning level.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QNetworkProxy>
#include <QSettings>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "system_wrappers/TraceLog.h"
#include "telemetry/CheckResultEvents.h"
#include "telemetry/EventTraceManager.h"
#include "tests/kit/LoopbackHttpServer.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

namespace {

using lumo::testkit::LoopbackHttpServer;
using nlohmann::json;

// The trace callback may run on another thread, so the lines are guarded by this mutex and read
// only after FlushTrace.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;

// The text is not nul-terminated, so its length is used; each kept line reads "level|module|text".
void collect(std::uint32_t level, const char* module, const char* text, std::size_t length) {
  if (!module) return;  // finished file lines
  std::lock_guard<std::mutex> lock(g_linesMutex);
  g_lines.push_back(std::to_string(level) + "|" + module + "|" + std::string(text, length));
}

bool spinUntil(const std::function<bool()>& condition) {
  return lumo::testkit::spinEventsUntil(condition, 20000);
}

// The buriedPointLogCfg file is written before EventTraceManager::instance() first runs, since the
// process-wide manager reads its configuration once.
TEST(TelemetryOpenEt, EachBatchReachesBothEndpoints) {
  lumo::testkit::TempHome home;
  qputenv("LUMO_MACHINE_PROFILE", lumo::testkit::machineProfile("healthy-desktop").toUtf8());
  QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
  QDir().mkpath(home.configDir());
  {
    // The QSettings is scoped so its destructor writes the file before the manager reads it.
    QSettings config(home.configDir() + "/buriedPointLogCfg", QSettings::IniFormat);
    config.setValue("openET", true);
  }
  InitTrace("TelemetryOpenEt", kTraceOutputCallback, &collect);

  LoopbackHttpServer server;
  ASSERT_TRUE(server.start());
  lumo::testkit::Route ok;
  ok.body = "{}";
  server.serve("/events", ok);
  server.serve("/et", ok);
  qputenv("LUMO_TELEMETRY_URL", QByteArray::fromStdString(server.baseUrl() + "/events"));
  qputenv("LUMO_TELEMETRY_ET_URL", QByteArray::fromStdString(server.baseUrl() + "/et"));

  EventTraceManager* manager = EventTraceManager::instance();
  ASSERT_TRUE(manager->openET());
  int noTasks = 0;
  QObject::connect(manager, &EventTraceManager::noTask, [&] { ++noTasks; });
  for (int i = 0; i < 25; ++i) {
    auto event = std::make_shared<EnvWriteConfigFile>();
    event->fill("f", std::to_string(i), "v");
    manager->addTask(event, true);
  }
  // 1 sent at once, then 20 and 4.
  ASSERT_TRUE(spinUntil([&] { return noTasks > 0 && server.requestCount("/et") == 3; }));
  std::vector<std::string> main;
  std::vector<std::string> second;
  for (const auto& r : server.requests()) (r.path == "/events" ? main : second).push_back(r.body);
  ASSERT_EQ(main.size(), 3u);
  // The two endpoints' requests may be recorded interleaved, so both lists are sorted and compared
  // as sets of bodies.
  std::sort(main.begin(), main.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(main, second);

  // Flushing first makes all pending trace lines reach collect before they are counted.
  FlushTrace(2000);
  std::lock_guard<std::mutex> lock(g_linesMutex);
  int documentLines = 0;
  // One line per batch is expected: level 2, module COMMON, containing the events array.
  for (const std::string& line : g_lines)
    if (line.rfind("2|COMMON|", 0) == 0 && line.find("\"events\":[") != std::string::npos) ++documentLines;
  EXPECT_EQ(documentLines, 3);
  ShutdownTrace();
}

}  // namespace
