#include "detectors/LumoDetectorCore.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <chrono>

#include "detectors/ConfigFiles.h"
#include "detectors/CoreDetectorContext.h"
#include "detectors/DetectorManager.h"
#include "detectors/DetectorTexts.h"
#include "detectors/DetectorWindow.h"
#include "detectors/IniSettings.h"
#include "detectors/LumoEngine.h"
#include "detectors/NvapiWrapper.h"
#include "deviceinfo/UpdateDriver.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "platform/SystemInfo.h"
#include "settings/LumoDetectorSettings.h"
#include "settings/SettingsReaders.h"
#include "system_wrappers/TraceLog.h"
#include "telemetry/CheckResultEvents.h"
#include "telemetry/DriverPageEvents.h"
#include "telemetry/EventTraceManager.h"
#include "telemetry/GpuDescription.h"

namespace {

const char* text(const std::string& value) { return value.c_str(); }

template <class Event>
void send(std::shared_ptr<Event> event) {
  // Immediate events go out at once only from the queue's own thread.
  const bool onQueueThread = QThread::currentThread() == EventTraceManager::instance()->thread();
  EventTraceManager::instance()->addTask(std::move(event), Event::kImmediate && onQueueThread);
}

std::string systemVersion() { return platform::current().system().osVersion().text; }

}  // namespace

LumoDetectorCore* LumoDetectorCore::instance() {
  static LumoDetectorCore* const core = new LumoDetectorCore();
  return core;
}

LumoDetectorCore::LumoDetectorCore() : context_(std::make_shared<CoreDetectorContext>()) {
  manager_ = new DetectorManager(this, context_);
  // The driver-update rules with the date limits of the remote switches, so
  // every caller judges an old driver alike, whether or not a window set them.
  setDriverUpdateRule([](const std::string& vendorId, const std::string& deviceId) {
    UpdateDriver& cards = UpdateDriver::instance();
    cards.setDriverDateLimits(LumoDetectorSettings::instance().GetDriverDateLimits());
    DriverDownloadConfig config;
    return cards.GetMatchDownloadConfig(vendorId, deviceId, true, config);
  });
}

bool LumoDetectorCore::hasArgument(const char* flag) const {
  return QCoreApplication::arguments().contains(QString::fromLatin1(flag));
}

QString LumoDetectorCore::argumentAfter(const char* flag) const {
  const QStringList arguments = QCoreApplication::arguments();
  if (!arguments.contains(QString::fromLatin1(flag)) || arguments.size() != 3) return {};
  return arguments.at(2);
}

bool LumoDetectorCore::isByUser() const { return hasArgument("-by_user"); }
bool LumoDetectorCore::isDetectQtRender() const { return hasArgument("-detect_qt_render"); }
bool LumoDetectorCore::isUpgradeDisplayDrive() const { return hasArgument("-upgrade_display_drive"); }
bool LumoDetectorCore::isResetGraphicsDevice() const { return hasArgument("-reset_graphics_device"); }
QString LumoDetectorCore::getCheckDisplayDriveArg() const { return argumentAfter("-check_display_drive"); }
QString LumoDetectorCore::getUpgradeDisplayDriveArg() const { return argumentAfter("-upgrade_display_drive"); }

int LumoDetectorCore::vendorTypeFromName(const QString& name) {
  if (name.compare(QLatin1String("NVIDIA"), Qt::CaseInsensitive) == 0) return static_cast<int>(CardVendorType::NVIDIA);
  if (name.compare(QLatin1String("AMD"), Qt::CaseInsensitive) == 0) return static_cast<int>(CardVendorType::AMD);
  if (name.compare(QLatin1String("INTEL"), Qt::CaseInsensitive) == 0) return static_cast<int>(CardVendorType::Intel);
  return static_cast<int>(CardVendorType::Unknown);
}

bool LumoDetectorCore::getLumoRenderGpuInfo(std::string& vendorId, std::string& deviceId) {
  std::lock_guard<std::mutex> lock(renderGpuLock_);
  if (!renderGpuKnown_) {
    const auto start = std::chrono::steady_clock::now();
    const lumo_engine::RenderGpu gpu = lumo_engine::queryRenderGpu(platform::current());
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    LUMO_INFO("duration:%d", static_cast<int>(elapsed.count()));
    if (gpu.status.ok()) {
      renderVendorId_ = lumo_engine::idText(gpu.vendorId);
      renderDeviceId_ = lumo_engine::idText(gpu.deviceId);
      renderAdapterName_ = gpu.adapterName;
      renderGpuKnown_ = true;
    }
  }
  vendorId = renderVendorId_;
  deviceId = renderDeviceId_;
  return renderGpuKnown_;
}

void LumoDetectorCore::setDriverUpdateRule(DriverUpdateRule rule) {
  std::lock_guard<std::mutex> lock(ruleLock_);
  driverUpdateRule_ = std::move(rule);
}

bool LumoDetectorCore::driverNeedsUpdate(const std::string& vendorId, const std::string& deviceId) {
  DriverUpdateRule rule;
  {
    std::lock_guard<std::mutex> lock(ruleLock_);
    rule = driverUpdateRule_;
  }
  if (!rule) {
    if (!ruleMissingLogged_.exchange(true)) LUMO_WARN("no driver update rule: no driver counts as outdated");
    return false;
  }
  return rule(vendorId, deviceId);
}

void LumoDetectorCore::getNeedUpdateDriverGpuInfo(std::string& vendorId, std::string& deviceId) {
  std::string lumoVendor, lumoDevice;
  if (getLumoRenderGpuInfo(lumoVendor, lumoDevice)) {
    LUMO_INFO("getLumoRenderGpuInfo lumo_vendorID:%s lumo_deviceID:%s", text(lumoVendor), text(lumoDevice));
    if (driverNeedsUpdate(lumoVendor, lumoDevice)) {
      LUMO_INFO("getLumoRenderGpuInfo need update lumo_vendorID:%s lumo_deviceID:%s", text(lumoVendor),
                text(lumoDevice));
      vendorId = lumoVendor;
      deviceId = lumoDevice;
      return;
    }
  }
  UpdateDriver& cards = UpdateDriver::instance();
  std::string tempVendor, tempDevice;
  if (cards.getDiscreteCard(tempVendor, tempDevice)) {
    LUMO_INFO("hasIndependentGraphicsCard temp_vendorID:%s temp_deviceID:%s", text(tempVendor), text(tempDevice));
    if (driverNeedsUpdate(tempVendor, tempDevice)) {
      vendorId = tempVendor;
      deviceId = tempDevice;
      return;
    }
  }
  if (cards.getIntegratedCard(tempVendor, tempDevice)) {
    LUMO_INFO("hasIntegrateGraphicsCard temp_vendorID:%s temp_deviceID:%s", text(tempVendor), text(tempDevice));
    if (driverNeedsUpdate(tempVendor, tempDevice)) {
      vendorId = tempVendor;
      deviceId = tempDevice;
    }
  }
}

GraphicsDeviceInfo LumoDetectorCore::getDriverCheckGpuInfo() const {
  GraphicsDeviceInfo info;
  if (!isUpgradeDisplayDrive())
    UpdateDriver::instance().getMainMonitorDeviceInfo(info);
  else
    UpdateDriver::instance().getDeviceInfoByVendorType(
        static_cast<CardVendorType>(vendorTypeFromName(getUpgradeDisplayDriveArg())), info);
  return info;
}

QString LumoDetectorCore::GetDriverOriginDownloadPage(const QString& vendorKey, const QString& defaultUrl,
                                                      const QString& urlTemplate) const {
  if (urlTemplate.isEmpty()) return defaultUrl;
  // The settings service names the caller's region in its answer.
  const QString region = QString::fromStdString(getSettingsStringValue("region", "", false, false, true));
  const LumoDetectorSettings& switches = LumoDetectorSettings::instance();
  const QString host = switches.GetDriverUrlConfigValue(vendorKey, region, QStringLiteral("host"));
  const QString area = switches.GetDriverUrlConfigValue(vendorKey, region, QStringLiteral("area"));
  if (host.isEmpty() || area.isEmpty()) return defaultUrl;
  QString url = urlTemplate;
  url.replace(QLatin1String("%host%"), host, Qt::CaseSensitive);
  url.replace(QLatin1String("%area%"), area, Qt::CaseSensitive);
  LUMO_INFO("temp_url : %s", url.toUtf8().constData());
  return url;
}

void LumoDetectorCore::launchHost() {
  const std::string program = LumoConfig::path::getAppDirPath().toStdString() + "/" +
                              platform::executableFileName(LumoConfig::product::HOST_NAME);
  platform::StartResult started = platform::current().processes().startDetached(program, {"/launch=detector"});
  if (!started.process) LUMO_ERROR("start %s fail, error:%d", program.c_str(), started.systemError);
  else hostStarted_ = true;
}

bool LumoDetectorCore::disableHardwareAcceleration() {
  // One file write for all three, so the host never reads a mix.
  IniSettings settings(QString::fromUtf8(config_files::kGlobalSetting));
  for (const ConfigKey<bool>* key :
       {&config_files::kHardwareEncodeEnable, &config_files::kHardwareDecodeEnable, &config_files::kHardwareRenderEnable})
    settings.setValue(QString::fromUtf8(key->name), false);
  const bool written = syncSettings(settings);
  if (written) LUMO_INFO("hardware acceleration turned off");
  return written;
}

void LumoDetectorCore::optiNvSetting() {
  nvapi::NvapiWrapper nvidia(context_->platform());
  nvidia.setSetting(nvapi::kAnisoMode, 0);
  LUMO_INFO("ANISO_MODE_SETTING ret:");
  nvidia.setSetting(nvapi::kFxaaEnable, 0);
  LUMO_INFO("FXAA_ENABLE_SETTING ret:");
  nvidia.setSetting(nvapi::kGsyncApplicationMode, 0);
  LUMO_INFO("GSYNC_APPLICATION_MODE ret:");
}

int LumoDetectorCore::optiNvShimRenderMode() {
  int exitCode = -1;
  context_->runDaemonCommand(LR"(setNvidiaUserProfile "Orvena Pro" SHIM_RENDERING_MODE INTEGRATED)", exitCode);
  LUMO_INFO("SHIM_RENDERING_MODE ret:");
  return exitCode;
}

int LumoDetectorCore::setNvShimRenderModeDefault() {
  int exitCode = -1;
  context_->runDaemonCommand(LR"(setNvidiaUserProfile "Orvena Pro" SHIM_RENDERING_MODE AUTO_SELECT)", exitCode);
  LUMO_INFO("SHIM_RENDERING_MODE ret:");
  return exitCode;
}

QString LumoDetectorCore::getSuccessText() const {
  return detector_texts::translate("pc_your_computer_can_use_clipping_smoothly");
}

void LumoDetectorCore::recordLastCheckedVersion() {
  writeConfig(config_files::kLastCheckedVersion, QString::fromUtf8(LumoConfig::deviceRegister::APP_VERSION));
}

void LumoDetectorCore::setWindowContentHeight(int height) {
  if (mainWindowObject_) mainWindow_->setContentHeight(height);
}

void LumoDetectorCore::setCloseButtonEnabled(bool enabled) {
  if (mainWindowObject_) mainWindow_->setCloseButtonEnabled(enabled);
}

void LumoDetectorCore::requestQuit() {
  bool expected = false;
  if (!quitting_.compare_exchange_strong(expected, true)) return;
  Q_EMIT aboutQuit();
}

void LumoDetectorCore::quit() { QCoreApplication::quit(); }

void LumoDetectorCore::quitAfterTelemetry(int timeoutMs) {
  EventTraceManager* telemetry = EventTraceManager::instance();
  if (telemetry->isIdle()) {
    quit();
    return;
  }
  // Whichever comes first ends the event loop; a second quit changes nothing.
  QTimer::singleShot(timeoutMs, this, &LumoDetectorCore::quit);
  connect(telemetry, &EventTraceManager::noTask, this, &LumoDetectorCore::quit, Qt::UniqueConnection);
}

EventGpuDescription LumoDetectorCore::driverCheckGpu() const {
  return gpuDescription(getDriverCheckGpuInfo());
}

void LumoDetectorCore::reportLaunch() {
  auto event = std::make_shared<EnvDetectLaunch>();
  event->fill(driverCheckGpu(), systemVersion(), isByUser());
  send(std::move(event));
}

void LumoDetectorCore::reportBtnClick(const QString& pageName, const QString& buttonName) {
  auto event = std::make_shared<UpdateVideoDriverBtnClickEvent>();
  event->fill(pageName.toStdString(), buttonName.toStdString(), driverCheckGpu(), systemVersion());
  send(std::move(event));
}

void LumoDetectorCore::reportPageExposure(const QString& pageName) {
  auto event = std::make_shared<UpdateVideoDriverPageExposureEvent>();
  event->fill(pageName.toStdString(), driverCheckGpu(), systemVersion());
  send(std::move(event));
}

void LumoDetectorCore::reportTipWndResult(const QString& stage, bool accept) {
  writeConfig(config_files::kCheckStage, stage);
  auto event = std::make_shared<UpdateVideoDriverTipEvent>();
  event->fill(accept, driverCheckGpu(), systemVersion(), stage.toStdString());
  send(std::move(event));
}

void LumoDetectorCore::reportSimulateResult(bool needRecheck, const QString& detectName, bool needCheck,
                                            bool needReset, const std::string& oldEnv, const std::string& newEnv) {
  auto event = std::make_shared<SimulateDetectResult>();
  event->fill(needRecheck, detectName.toStdString(), needCheck, needReset, oldEnv, newEnv);
  send(std::move(event));
}
