#include "detectors/GraphicsDriverUpdateDetector.h"

#include <utility>

#include "detectors/DetectorContext.h"
#include "detectors/DetectorTexts.h"
#include "detectors/ForcedFailure.h"
#include "system_wrappers/TraceLog.h"

GraphicsDriverUpdateDetector::GraphicsDriverUpdateDetector(QObject* parent, QThreadPool* threadPool, int mode,
                                                           DetectorContext& context, std::string vendorId,
                                                           std::string deviceId, bool needLimitDriverDate)
    : DetectorBase(parent, threadPool, DetectorType::CheckGraphcisDriverUpdate, mode, false, context),
      vendorId_(std::move(vendorId)),
      deviceId_(std::move(deviceId)),
      needLimitDriverDate_(needLimitDriverDate) {}

bool GraphicsDriverUpdateDetector::needCheck() { return context().switchOn(DetectorContext::Switch::CheckUpdateDriver); }

// Decides only; the simulate flag changes nothing.
int GraphicsDriverUpdateDetector::doCheck(bool) {
  cardName_.clear();
  updateType_ = kUpdateOpenVendorPage;
  isWhiteList_ = 0;
  config_ = DriverDownloadConfig{};
  if (context().isForcedFailure(QString::fromLatin1(forced_failure::kUpdateDriver))) {
    needUpdateDriver_ = false;
    setValue(0);
    return 0;
  }
  // Without the system's update packages no driver installs, so that is
  // what the user is sent to fix; the check itself counts as passed.
  if (context().systemUpdatePackMissing()) {
    LUMO_INFO("system update package missing");
    needUpdateDriver_ = true;
    setValue(1);
    return 1;
  }
  needUpdateDriver_ = context().needUpdateGraphicsCardDriver(vendorId_, deviceId_, needLimitDriverDate_, cardName_,
                                                             updateType_, isWhiteList_, config_);
  setValue(needUpdateDriver_ ? 1 : 0);
  if (needUpdateDriver_) {
    setTitle(detector_texts::translate("pc_graphics_driver_needs_to_be_updated"));
    setDesc(detector_texts::translate("pc_graphics_card_driver_version_suggest_upgrade"));
  }
  return needUpdateDriver_ ? 0 : 1;
}

int GraphicsDriverUpdateDetector::applyDefault(bool) { return 1; }

nlohmann::json GraphicsDriverUpdateDetector::sysEnvJson() { return environmentJson(true); }

nlohmann::json GraphicsDriverUpdateDetector::settingsJson() { return {{"checkUpdateDriver", needCheck() ? 1 : 0}}; }

nlohmann::json GraphicsDriverUpdateDetector::resultJson() { return {{"needUpdateDriver", needUpdateDriver_}}; }
