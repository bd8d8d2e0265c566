#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "system_wrappers/TraceLog.h"
#include "tests/kit/TraceEnvironment.h"

namespace lumo::testkit {

struct CapturedLine {
  std::uint32_t level = 0;
  std::string text;  // the message as the caller formatted it, call site included
};

// Keeps every line the program logs, as the trace hands them to its callback,
// until the test takes them. Install it once per test program with
// captureTrace("Name").
class TraceCapture {
 public:
  static void callback(std::uint32_t level, const char* module, const char* text, std::size_t length) {
    if (!module) return;  // the writer's finished file lines
    std::lock_guard<std::mutex> lock(mutex());
    lines().push_back({level, std::string(text, length)});
  }
  static std::vector<CapturedLine> take() {
    std::lock_guard<std::mutex> lock(mutex());
    return std::exchange(lines(), {});
  }
  // The texts of the lines of one level (kTraceAll: every line).
  static std::vector<std::string> takeTexts(std::uint32_t level = kTraceAll) {
    std::vector<std::string> texts;
    for (CapturedLine& line : take())
      if (level == kTraceAll || line.level == level) texts.push_back(std::move(line.text));
    return texts;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<CapturedLine>& lines() {
    static std::vector<CapturedLine> l;
    return l;
  }
};

// Starts the trace for the whole test program with TraceCapture as its callback.
inline testing::Environment* captureTrace(const char* name) {
  return testing::AddGlobalTestEnvironment(new TraceEnvironment(name, &TraceCapture::callback));
}

}  // namespace lumo::testkit
