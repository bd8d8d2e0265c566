#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "system_wrappers/TraceLog.h"
#include "tests/kit/TempHome.h"

namespace firmware_test {

struct LogLine {
  std::uint32_t level;
  std::string text;
};

inline std::mutex& linesMutex() {
  static std::mutex m;
  return m;
}
inline std::vector<LogLine>& lines() {
  static std::vector<LogLine> l;
  return l;
}

inline void recordLine(std::uint32_t level, const char* module, const char* text, std::size_t length) {
  if (!module) return;  // the writer's finished file lines
  std::lock_guard<std::mutex> lock(linesMutex());
  lines().push_back({level, std::string(text, length)});
}

// Captures the trace lines of each test.
class TracedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static lumo::testkit::TempHome traceHome;  // the trace facility starts once and keeps its folder
    InitTrace("LumoDetector", kTraceOutputCallback, recordLine);
    WaitForLogCleaner(5000);
  }
  void SetUp() override {
    std::lock_guard<std::mutex> lock(linesMutex());
    lines().clear();
  }
  // The messages (after the "(file:line,function) " prefix) logged at `level`.
  static std::vector<std::string> messages(std::uint32_t level) {
    std::lock_guard<std::mutex> lock(linesMutex());
    std::vector<std::string> out;
    for (const LogLine& line : lines()) {
      if (line.level != level) continue;
      const auto close = line.text.find(") ");
      out.push_back(close == std::string::npos ? line.text : line.text.substr(close + 2));
    }
    return out;
  }
  static std::vector<std::string> allMessages() {
    std::vector<std::string> out;
    for (std::uint32_t level : {kTraceInfo, kTraceWarning, kTraceError}) {
      auto m = messages(level);
      out.insert(out.end(), m.begin(), m.end());
    }
    return out;
  }
};

// A profile machine with the given "firmware" section.
inline std::unique_ptr<platform::profile::ProfilePlatform> machineWithFirmware(const std::string& firmwareJson) {
  platform::ProfileLoadResult r =
      platform::parseMachineProfile(R"({"name":"t","os":{},"firmware":)" + firmwareJson + "}", "t.json");
  EXPECT_TRUE(r.ok) << r.error;
  return std::make_unique<platform::profile::ProfilePlatform>(std::move(r.profile));
}

}  // namespace firmware_test
