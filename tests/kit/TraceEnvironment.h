#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "system_wrappers/TraceLog.h"
#include "tests/kit/TempHome.h"

namespace lumo::testkit {

// Starts the process-wide trace once for a whole test program, delivering
// every line to `callback` (and to a file in a temporary home), and shuts it
// down at the end. Register with testing::AddGlobalTestEnvironment.
class TraceEnvironment : public testing::Environment {
 public:
  TraceEnvironment(std::string name, TraceCallback callback) : name_(std::move(name)), callback_(callback) {}
  void SetUp() override {
    home_ = std::make_unique<TempHome>();
    InitTrace(name_.c_str(), kTraceOutputCallback, callback_);
  }
  void TearDown() override {
    WaitForLogCleaner(5000);
    ShutdownTrace();
    home_.reset();
  }

 private:
  std::string name_;
  TraceCallback callback_;
  std::unique_ptr<TempHome> home_;
};

}  // namespace lumo::testkit
