#include <gtest/gtest.h>

#include <QRegularExpression>
#include <mutex>
#include <string>
#include <vector>

#include "settings/SettingsLogAdapter.h"
#include "system_wrappers/TraceLog.h"
#include "tests/kit/TempHome.h"

// The trace log starts once per process, so this check has a program of its own.

namespace {

struct Seen {
  std::uint32_t level;
  std::string module;
  std::string text;
};

std::mutex g_mutex;
std::vector<Seen> g_seen;

void record(std::uint32_t level, const char* module, const char* text, std::size_t length) {
  if (!module) return;  // finished file lines
  std::lock_guard<std::mutex> lock(g_mutex);
  g_seen.push_back({level, module, std::string(text, length)});
}

TEST(SettingsLogAdapter, MapsLevelsToTraceWithTheLibraryFormat) {
  lumo::testkit::TempHome home;
  InitTrace("LumoDetector", kTraceOutputCallback, record);

  settings::SettingsLogAdapter adapter;
  // Percent signs in tag or message are text, never a format.
  adapter.debug("settings", "d %s %n");
  adapter.error("settings", "e");
  adapter.info("tag%d", "i");
  adapter.warning("settings", "w");
  ASSERT_TRUE(FlushTrace(5000));

  const struct {
    std::uint32_t level;
    const char* function;
    const char* rest;
  } expected[] = {
      {2048, "debug", "settings:d %s %n"},
      {4, "error", "settings:e"},
      {4096, "info", "tag%d:i"},
      {2, "warning", "settings:w"},
  };
  std::lock_guard<std::mutex> lock(g_mutex);
  ASSERT_EQ(g_seen.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].function);
    EXPECT_EQ(g_seen[i].level, expected[i].level);
    EXPECT_EQ(g_seen[i].module, "KTRACKING");
    const QString pattern = QStringLiteral(R"(^\(SettingsLogAdapter\.cpp:\d+,settings::SettingsLogAdapter::%1\) )")
                                .arg(QString::fromUtf8(expected[i].function)) +
                            QRegularExpression::escape(QString::fromUtf8(expected[i].rest)) + "$";
    EXPECT_TRUE(QRegularExpression(pattern).match(QString::fromStdString(g_seen[i].text)).hasMatch())
        << g_seen[i].text;
  }
  ShutdownTrace();
}

}  // namespace
