#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "system_wrappers/TraceLog.h"
#include "tests/kit/TempHome.h"

// The process-wide trace facility can start only once per process, so this
// program walks through its life in one ordered scenario.

namespace {

std::mutex g_seenMutex;
std::vector<std::string> g_seen;

void recordCallback(std::uint32_t level, const char* module, const char* text, std::size_t length) {
  std::lock_guard<std::mutex> lock(g_seenMutex);
  g_seen.push_back(std::to_string(level) + "|" + (module ? module : "<file>") + "|" + std::string(text, length));
}

QStringList lines(const QString& path) {
  QStringList all = QString::fromUtf8(lumo::testkit::readFile(path)).split('\n');
  if (!all.isEmpty() && all.last().isEmpty()) all.removeLast();
  return all;
}

TEST(TraceLog, WholeLifeOfTheProcessTrace) {
  lumo::testkit::TempHome home;

  // Before InitTrace: silently dropped, nothing created.
  TraceLog(kTraceInfo, "COMMON", "(%s:%d,%s) early", "a.cpp", 1, "f");
  EXPECT_TRUE(TraceFilePath().empty());
  EXPECT_TRUE(FlushTrace(100));

  InitTrace("LumoDetector", 0, recordCallback);
  const QString path = QString::fromStdString(TraceFilePath());
  ASSERT_FALSE(path.isEmpty());
  EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(home.logDir()).absolutePath());
  EXPECT_TRUE(QRegularExpression(R"(^LumoDetector_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.log$)")
                  .match(QFileInfo(path).fileName())
                  .hasMatch())
      << path.toStdString();

  // A second start changes nothing.
  InitTrace("Other", 0, nullptr);
  EXPECT_EQ(QString::fromStdString(TraceFilePath()), path);

  for (std::uint32_t level : {1u, 2u, 4u, 8u, 2048u, 4096u}) {
    LUMO_TRACE(level, "level %u", level);
  }
  TraceLog(kTraceInfo, "", "dropped: empty module");
  TraceLog(kTraceInfo, "COMMON", nullptr);
  LUMO_INFO("checkall enter");
  ASSERT_TRUE(FlushTrace(5000));

  const QStringList file = lines(path);
  ASSERT_GE(file.size(), 4);
  EXPECT_TRUE(file[0].startsWith("Build info: LumoDetector "));
  EXPECT_TRUE(QRegularExpression(R"(^Local Date: \d{4}/\d\d/\d\d Local Time: \d\d:\d\d:\d\d$)").match(file[1]).hasMatch());
  EXPECT_EQ(file[2], "");
  // Outputs and callback are switched on after SetTraceFile has logged, so
  // its own line reaches neither.
  EXPECT_FALSE(file.join('\n').contains("SetTraceFile"));

  const QString body = file.mid(3).join('\n');
  EXPECT_FALSE(body.contains("level 1\n") || body.endsWith("level 1"));
  EXPECT_FALSE(body.contains("level 8"));
  for (const char* kept : {"level 2", "level 4", "level 2048", "level 4096"}) EXPECT_TRUE(body.contains(kept)) << kept;
  EXPECT_FALSE(body.contains("dropped"));
  const QRegularExpression callSite(
      R"(^INFO      : \(\d\d:\d\d:\d\d:\d{3} \|\d{5}\) \d+ +COMMON     \(TraceLogTest\.cpp:\d+,)"
      R"((\{anonymous\}|\(anonymous namespace\))::TraceLog_WholeLifeOfTheProcessTrace_Test::TestBody\) checkall enter$)");
  EXPECT_TRUE(callSite.match(file.last()).hasMatch()) << file.last().toStdString();

  {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    // The callback sees the bare message first, then the finished line from the writer.
    EXPECT_NE(std::find_if(g_seen.begin(), g_seen.end(),
                           [](const std::string& s) { return s.rfind("4096|COMMON|(TraceLogTest.cpp:", 0) == 0; }),
              g_seen.end());
    EXPECT_NE(std::find_if(g_seen.begin(), g_seen.end(),
                           [](const std::string& s) { return s.rfind("4096|<file>|INFO      : (", 0) == 0; }),
              g_seen.end());
  }

  // After shutdown every call is dropped again and nothing breaks.
  ShutdownTrace();
  LUMO_INFO("after shutdown");
  EXPECT_TRUE(FlushTrace(100));
  EXPECT_FALSE(QString::fromUtf8(lumo::testkit::readFile(path)).contains("after shutdown"));
}

TEST(TraceLog, DebugPrintFormatsIntoOneBoundedLine) {
  // Goes to standard error; the call itself must cope with any length.
  const std::string huge(4000, 'z');
  debugPrint(kTraceError, "%s(%s:%d,%s) %s", "ERROR     : ", __FILE__, __LINE__, "f", huge.c_str());
  debugPrint(kTraceInfo, "not printed: info is outside the debug-print mask");
  debugPrint(kTraceError, nullptr);
}

}  // namespace
