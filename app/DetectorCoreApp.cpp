#include "app/DetectorCoreApp.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include "detectors/ConfigFiles.h"
#include "detectors/DetectorBase.h"
#include "detectors/DetectorManager.h"
#include "detectors/LumoDetectorCore.h"
#include "detectors/ResultFile.h"
#include "deviceinfo/UpdateDriver.h"
#include "drivercheck/GpuBugListMgr.h"
#include "settings/DetectorConfig.h"
#include "settings/LumoDetectorSettings.h"
#include "settings/SettingsReaders.h"
#include "system_wrappers/TraceLog.h"

namespace {

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
}

}  // namespace

bool DetectorCoreApp::firstArgumentIs(const char* flag) const {
  const QStringList arguments = QCoreApplication::arguments();
  return arguments.size() >= 2 && arguments.at(1).compare(QLatin1String(flag), Qt::CaseInsensitive) == 0;
}

void DetectorCoreApp::start() {
  config = new DetectorConfig(this);
  config->InitLumoConfig();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { LumoDetectorCore::instance()->reportLaunch(); }, Qt::QueuedConnection);
  if (config->isReady()) {
    dispatch();
    return;
  }
  connect(config, &DetectorConfig::updateConfigResult, this, &DetectorCoreApp::onUpdateSetting);
}

void DetectorCoreApp::onUpdateSetting(bool success) {
  LUMO_INFO("onUpdateSetting success:%d", success ? 1 : 0);
  if (success) dispatch();
}

void DetectorCoreApp::dispatch() {
  if (firstArgumentIs("-check_display_drive")) {
    handleTask_CheckDisplayDrive();
    return;
  }
  if (!firstArgumentIs("-detect_simulate_check")) {
    exitApp(0);
    return;
  }
  GpuBugListMgr::instance().Init();
  DetectorManager* manager = LumoDetectorCore::instance()->getDetectorManager();
  connect(manager, &DetectorManager::finished, this, &DetectorCoreApp::onDetectorManagerCheckFinished,
          Qt::UniqueConnection);
  manager->CheckAllSimulate();
}

void DetectorCoreApp::handleTask_CheckDisplayDrive() {
  const int switchValue = getSettingsIntValue("feature_gray_config.checkVideoDriverSwitch265", 0, false, false, true);
  if (switchValue == 0) {
    LUMO_INFO("check drive switch offline");
    exitApp(1);
    return;
  }
  LumoDetectorCore* core = LumoDetectorCore::instance();
  const int vendorType = LumoDetectorCore::vendorTypeFromName(core->getCheckDisplayDriveArg());
  // No vendor named, or none of the three: there is no card to judge (an unknown
  // vendor's card would otherwise stand in for it).
  if (vendorType == static_cast<int>(CardVendorType::Unknown)) {
    LUMO_INFO("check drive vendor unknown: %s", qUtf8Printable(core->getCheckDisplayDriveArg()));
    exitApp(1);
    return;
  }
  UpdateDriver& cards = UpdateDriver::instance();
  GraphicsDeviceInfo card;
  if (!cards.getDeviceInfoByVendorType(static_cast<CardVendorType>(vendorType), card)) {
    exitApp(1);
    return;
  }
  // The window fills the date limits before its checks; this task must judge
  // an old driver the same way, or no general-list package is ever offered.
  cards.setDriverDateLimits(LumoDetectorSettings::instance().GetDriverDateLimits());
  DriverDownloadConfig config;
  exitApp(cards.GetMatchDownloadConfig(card.vendorId, card.deviceId, true, config) ? 2 : 1);
}

void DetectorCoreApp::onDetectorManagerCheckFinished() {
  LumoDetectorCore* core = LumoDetectorCore::instance();
  const QList<DetectorBase*> detectors = core->getDetectorManager()->getAllDetectors();
  writeResultFile(LumoDetectorSettings::instance().GetEnvDetectSimulateFilePath(), detectors);

  DetectorBase* changed = nullptr;
  for (DetectorBase* detector : detectors) {
    if (detector->needRecheck()) {
      changed = detector;
      break;
    }
  }
  if (changed) {
    const nlohmann::json oldEnv =
        readStoredRecord(LumoDetectorSettings::instance().GetEnvDetectFilePath(), changed->name());
    LUMO_INFO("need recheck: %s", changed->name().toUtf8().constData());
    core->reportSimulateResult(true, changed->name(), changed->needCheck(), changed->needReset(), compact(oldEnv),
                               compact(changed->getInfoJson()));
  } else {
    core->reportSimulateResult(false, QString(), false, false, std::string(), std::string());
  }
  writeConfig(config_files::kNeedRecheck, changed ? 1 : 0);
  core->quitAfterTelemetry(kDrainTimeoutMs);
}

void DetectorCoreApp::exitApp(int code) {
  if (QThread::currentThread() == thread()) {
    QCoreApplication::exit(code);
    return;
  }
  QMetaObject::invokeMethod(this, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}
