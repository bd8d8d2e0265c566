#include "detectors/CheckCbrEncodeDetector.h"

#include <memory>

#include "detectors/ConfigFiles.h"
#include "detectors/DetectorContext.h"
#include "detectors/LumoEngine.h"
#include "deviceinfo/GraphicsDeviceInfo.h"
#include "platform/EngineApi.h"
#include "platform/LumoConfig.h"
#include "system_wrappers/TraceLog.h"
#include "telemetry/CheckResultEvents.h"
#include "telemetry/GpuDescription.h"

namespace {

// What GetProcAddress leaves as the last error for a missing export.
constexpr int kErrorProcNotFound = 127;

// Engine IDs are hexadecimal text; empty or unreadable text is 0.
std::uint32_t parseId(const std::string& text) {
  bool ok = false;
  const std::uint32_t id = QString::fromStdString(text).toUInt(&ok, 16);
  return ok ? id : 0;
}

}  // namespace

CheckCbrEncodeDetector::CheckCbrEncodeDetector(QObject* parent, QThreadPool* threadPool, int mode,
                                               DetectorContext& context)
    : DetectorBase(parent, threadPool, DetectorType::Check11GenIntelDescreate, mode, false, context) {}

bool CheckCbrEncodeDetector::needCheck() { return context().switchOn(DetectorContext::Switch::CheckCbrEncode); }

int CheckCbrEncodeDetector::doCheck(bool simulate) {
  std::string vendorText, deviceText;
  context().renderGpu(vendorText, deviceText);
  const std::uint32_t vendorId = parseId(vendorText);
  const std::uint32_t deviceId = parseId(deviceText);
  LUMO_INFO("lumo_vendorID_int:%u lumo_lumo_deviceID_int:%u", vendorId, deviceId);

  const QString path =
      LumoConfig::path::getAppDirPath() + QLatin1Char('/') + QLatin1String(platform::engine::kLibraryName);
  LUMO_INFO("dll path:%s", path.toUtf8().constData());

  const lumo_engine::CbrSupport answer = lumo_engine::checkCbrSupport(context().platform(), vendorId, deviceId);
  bool asked = false;
  switch (answer.status.outcome) {
    case lumo_engine::Outcome::LibraryMissing:
      LUMO_WARN("load dll fail err:%d", static_cast<int>(answer.status.systemError));
      break;
    case lumo_engine::Outcome::EntryMissing:
      LUMO_WARN("get func fail err: %d", kErrorProcNotFound);
      break;
    case lumo_engine::Outcome::NullObject:
      LUMO_WARN("create lumo utils error");
      break;
    default:  // checkCbrSupport answered, 0 or not
      asked = true;
      break;
  }

  if (asked) {
    LUMO_INFO("err:%d", answer.result);
    if (answer.result == 0) cbr_ = true;
    GraphicsDeviceInfo device;
    context().deviceInfo(vendorText, deviceText, device);
    // The IDs as the engine gave them, the driver as the card list knows it.
    EventGpuDescription driver = gpuDescription(device);
    driver.vendorId = vendorText;
    driver.deviceId = deviceText;
    auto event = std::make_shared<CbrCheckResult>();
    event->fill(answer.result, driver);
    context().report(std::move(event));
  }

  if (!simulate) context().writeConfig(config_files::kDefaultEnableCbr, cbr_ ? 1 : 0);
  return 1;
}

int CheckCbrEncodeDetector::applyDefault(bool simulate) {
  if (!simulate) context().writeConfig(config_files::kDefaultEnableCbr, 0);
  return 1;
}

nlohmann::json CheckCbrEncodeDetector::sysEnvJson() { return environmentJson(true); }

nlohmann::json CheckCbrEncodeDetector::settingsJson() { return {{"checkCbrEncodeSwitch", needCheck() ? 1 : 0}}; }

nlohmann::json CheckCbrEncodeDetector::resultJson() { return {{"enable_cbr", cbr_ ? 1 : 0}}; }
