/*
 * Reads three NVIDIA driver settings through the NVAPI wrapper for the NVIDIA card, records each
 * answer for resultJson, and treats any nonzero value as off normal. A real check also stores the
 * driver branch version in the configuration. After that, either a confirmation switch decides the
 * outcome, or the context applies the NVIDIA settings. A simulated check changes nothing and only
 * requests a recheck when something is off normal. settings_ is written and read only under
 * mutex_.
 */
#include "detectors/NvSettingDetector.h"

#include "detectors/ConfigFiles.h"
#include "detectors/DetectorContext.h"
#include "detectors/NvapiWrapper.h"
#include "deviceinfo/CardVendorType.h"
#include "deviceinfo/GraphicsDeviceInfo.h"
#include "system_wrappers/TraceLog.h"

namespace {

// kind selects the setting in NvapiWrapper::getSetting, and key names its entry in resultJson.
struct Reading {
  int kind;
  const char* key;
};

// In the order they are read; the first off-normal one decides.
constexpr Reading kReadings[] = {
    {nvapi::kAnisoMode, "aniso_mode"},
    {nvapi::kFxaaEnable, "fxaa_enable"},
    {nvapi::kGsyncApplicationMode, "gsync"},
};

}  // namespace

NvSettingDetector::NvSettingDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context)
    : DetectorBase(parent, threadPool, DetectorType::NvSettingsCheck, mode, false, context) {}

bool NvSettingDetector::needCheck() {
  // A nonzero forbid flag in the configuration turns the check off whatever the switch says.
  if (context().readConfig(config_files::kForbidCheckGsync) != 0) return false;
  return context().switchOn(DetectorContext::Switch::NvSettingDetector);
}

int NvSettingDetector::doCheck(bool simulate) {
  GraphicsDeviceInfo card;
  // Without an NVIDIA card or its IDs the check returns 1 and reads nothing, and settings_ keeps
  // its previous entries.
  if (!context().deviceInfoByVendorType(static_cast<int>(CardVendorType::NVIDIA), card)) {
    LUMO_INFO("no nvidia card");
    return 1;
  }
  if (card.vendorId.empty() || card.deviceId.empty()) {
    LUMO_INFO("vendorID or deviceID is empty");
    return 1;
  }

  nvapi::NvapiWrapper nvidia(context().platform());
  bool problem = false;
  for (const Reading& reading : kReadings) {
    std::uint32_t value = 0;
    QString name;
    // A setting the wrapper cannot read is skipped: its old entry is neither updated nor cleared,
    // and it does not count toward problem.
    if (nvidia.getSetting(reading.kind, value, name) != nvapi::kStatusOk) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      settings_[reading.key] = value;
    }
    // Later readings are still read and recorded after the first nonzero one.
    problem = problem || value != 0;
  }

  if (!simulate) {
    const QString version = nvidia.getDriverAndBranchVersion();
    context().writeConfig(config_files::kNvDriverBranchVersion, version);
    LUMO_INFO("Nvidia.getDriverAndBranchVersion: %s", version.toUtf8().constData());
  }

  // With the confirmation switch on, nothing is repaired here in either mode: 0 means off normal
  // and 1 means all normal.
  if (context().switchOn(DetectorContext::Switch::ShowNvSettingConfirm)) return problem ? 0 : 1;

  if (simulate) {
    // A simulated check changes no driver setting; a full check has to repair them.
    if (problem) {
      LUMO_INFO("nvidia settings off normal, a full check repairs them");
      requestRecheck();
    }
    return 1;
  }
  // A real check applies the settings whether or not problem is set.
  context().applyNvidiaSettings();
  return 1;
}

int NvSettingDetector::applyDefault(bool) { return 1; }

nlohmann::json NvSettingDetector::sysEnvJson() { return environmentJson(true); }

nlohmann::json NvSettingDetector::settingsJson() { return {{"checkNvSettingSwitch", needCheck() ? 1 : 0}}; }

nlohmann::json NvSettingDetector::resultJson() {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json result = nlohmann::json::object();
  for (const auto& [key, value] : settings_) result[key] = value;
  return result;
}
