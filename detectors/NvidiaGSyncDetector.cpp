#include "detectors/NvidiaGSyncDetector.h"

#include "detectors/DetectorContext.h"
#include "deviceinfo/UpdateDriver.h"
#include "telemetry/CheckResultEvents.h"
#include "telemetry/GpuDescription.h"
#include "system_wrappers/TraceLog.h"

NvidiaGSyncDetector::NvidiaGSyncDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context)
    : DetectorBase(parent, threadPool, DetectorType::NvidiaGSyncCheck, mode, false, context) {}

bool NvidiaGSyncDetector::needCheck() { return context().switchOn(DetectorContext::Switch::NvidiaGSyncCheck); }

// Only asks; nothing is written in any mode.
int NvidiaGSyncDetector::doCheck(bool) {
  const std::shared_ptr<const GraphicsCardList> list = context().cardList();
  const GraphicsCardRecord* nvidia = nullptr;
  for (const GraphicsCardRecord& card : list->cards) {
    if (card.vendorType != CardVendorType::NVIDIA) continue;
    nvidia = &card;
    break;
  }
  if (!nvidia) {
    LUMO_INFO("no nvidia card");
    return 1;
  }

  int exitCode = -1;
  context().runDaemonCommand(L"nvidiaGeting GYSNC_APPLICATIONMODE", exitCode);
  LUMO_INFO("gsync_switch %d", exitCode);
  gsyncSwitch_ = exitCode;

  GraphicsDeviceInfo device;
  UpdateDriver::fillDeviceInfo(*nvidia, device);
  auto event = std::make_shared<NvidiaGSyncCheckResult>();
  event->fill(exitCode != -1, exitCode, gpuDescription(device));
  context().report(std::move(event));
  return 1;
}

int NvidiaGSyncDetector::applyDefault(bool) { return 1; }

nlohmann::json NvidiaGSyncDetector::sysEnvJson() { return environmentJson(true); }

nlohmann::json NvidiaGSyncDetector::settingsJson() { return {{"checkNvidiaGSyncSwitch", needCheck() ? 1 : 0}}; }

nlohmann::json NvidiaGSyncDetector::resultJson() { return {{"gsync_switch", gsyncSwitch_.load()}}; }
