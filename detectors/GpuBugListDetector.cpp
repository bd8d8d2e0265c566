#include "detectors/GpuBugListDetector.h"

#include "detectors/DetectorContext.h"
#include "deviceinfo/UpdateDriver.h"
#include "drivercheck/GpuBugListHost.h"
#include "system_wrappers/TraceLog.h"

namespace {

// The bug-list check's view of the program, over the detector's context.
class ContextHost final : public GpuBugListHost {
 public:
  explicit ContextHost(DetectorContext& context) : context_(context) {}

  std::vector<GraphicsCardRecord> cards() override { return context_.cardList()->cards; }
  bool deviceInfo(const std::string& vendorId, const std::string& deviceId, GraphicsDeviceInfo& info) override {
    return context_.deviceInfo(vendorId, deviceId, info);
  }
  platform::OsVersion osVersion() override { return context_.osVersion(); }
  nlohmann::json featureSwitches() override { return context_.gpuBugListFeatureSwitches(); }
  bool writeConfig(const ConfigKey<QString>& key, const QString& value) override {
    return context_.writeConfig(key, value);
  }
  bool writeConfig(const ConfigKey<bool>& key, bool value) override { return context_.writeConfig(key, value); }
  void report(std::shared_ptr<EventTraceBaseTask> event) override { context_.report(std::move(event)); }
  int runDaemonCommand(const std::wstring& command, int& exitCode) override {
    return context_.runDaemonCommand(command, exitCode);
  }
  int optiNvShimRenderMode() override { return context_.applyNvShimRenderMode(); }

 private:
  DetectorContext& context_;
};

}  // namespace

GpuBugListDetector::GpuBugListDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context)
    : DetectorBase(parent, threadPool, DetectorType::GpuBugListCheck, mode, false, context) {}

bool GpuBugListDetector::needCheck() {
  const bool on = context().switchOn(DetectorContext::Switch::GpuBugList);
  if (!on) LUMO_INFO("gpu_bug_list_switch:%d", 0);
  return on;
}

void GpuBugListDetector::evaluate(bool simulate) {
  ContextHost host(context());
  context().runGpuBugList(simulate, host);
}

int GpuBugListDetector::doCheck(bool simulate) {
  LUMO_INFO("GpuBugListDetector doCheck enter");
  evaluate(simulate);
  return 1;
}

int GpuBugListDetector::applyDefault(bool simulate) {
  evaluate(simulate);
  return 1;
}

nlohmann::json GpuBugListDetector::sysEnvJson() { return environmentJson(true); }

nlohmann::json GpuBugListDetector::settingsJson() {
  return {{"gpu_driver_bug_list_switch", context().switchOn(DetectorContext::Switch::GpuBugList) ? 1 : 0},
          {"feature_switch", nlohmann::json::object()}};
}

nlohmann::json GpuBugListDetector::resultJson() {
  nlohmann::json result = context().gpuBugListResult();
  return result.is_object() ? result : nlohmann::json::object();
}
