#include "settings/DetectorConfig.h"

#include <mutex>

#include "platform/LumoConfig.h"
#include "settings/ConfigResultReporter.h"
#include "settings/DetectorCommonParams.h"
#include "settings/DeviceRegistration.h"
#include "settings/HttpOperate.h"
#include "settings/QtSettingsNetwork.h"
#include "settings/SettingsCallbackRegistry.h"
#include "settings/SettingsLogAdapter.h"
#include "settings/SettingsReaders.h"
#include "settings/SettingsService.h"
#include "settings/SharedSettingsRefresh.h"
#include "settings/Tracking.h"
#include "system_wrappers/TraceLog.h"
#include "telemetry/ConfigResultTelemetry.h"

// The weak reference of the registered callback: the service reports on its
// own thread, so the object is reached under a lock and only through a queued call.
struct DetectorConfig::Link {
  std::mutex mutex;
  DetectorConfig* target = nullptr;
};

namespace {

class LinkedCallback final : public settings::IOnSettingsUpdateCallback {
 public:
  explicit LinkedCallback(std::weak_ptr<void> link, std::function<void(bool)> deliver)
      : link_(std::move(link)), deliver_(std::move(deliver)) {}
  void onSettingsResult(bool success) override {
    if (link_.lock()) deliver_(success);
  }

 private:
  std::weak_ptr<void> link_;
  std::function<void(bool)> deliver_;
};

}  // namespace

DetectorConfig::DetectorConfig(QObject* parent, std::shared_ptr<settings::IConfigResultReporter> reporter)
    : QObject(parent),
      reporter_(reporter ? std::move(reporter) : makeConfigResultTelemetry()),
      link_(std::make_shared<Link>()) {
  link_->target = this;
}

DetectorConfig::~DetectorConfig() {
  {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->target = nullptr;
  }
  unregisterSettingsCallback();
}

void DetectorConfig::InitLumoConfig() {
  LUMO_INFO("init");
  network_ = std::make_shared<settings::QtSettingsNetwork>();
  settings::setSharedHttpOperate(settings::makeHttpOperateFunction(network_));

  const settings::DeviceIds& ids = settings::deviceRegistration();
  LUMO_INFO("device registered, install id %llu", static_cast<unsigned long long>(ids.installId));

  settings::initSettings({LumoConfig::path::getConfigPath().toStdString()});
  settings::setLoggingImpl(std::make_shared<settings::SettingsLogAdapter>());
  settings::setSettingsUpdateCallback(settings::SettingsCallbackRegistry::instance());

  // Ahead of this object's listener, so the copies are in place before the checks start.
  settings::SharedSettingsRefresh::attach();
  registerSettingsCallback();

  const bool useNewHost = getSettingsBoolValue("abtest_use_new_host.enabled", false, false, true, false);
  LUMO_INFO("use new host = %d", useNewHost ? 1 : 0);
  LumoConfig::host::setUseNewHost(useNewHost);

  const bool withoutArguments = isStartedWithoutArguments();
  if (withoutArguments) {
    settings::SettingsConfig config;
    config.appId = std::to_string(LumoConfig::deviceRegister::AID);
    config.appVersion = LumoConfig::deviceRegister::APP_VERSION;
    config.platform = LumoConfig::effectPlatfrom::PLATFROM;
    settings::SettingsUrlConfig urls;
    urls.settingsUrl = LumoConfig::host::SETTINGS_URL();
    settings::startSettings(config, urls, std::make_shared<settings::DetectorCommonParams>(), network_);
    settings::setTrackingImpl(std::make_shared<tracking::SettingsTracking>());
  }

  tracking::initTracking(tracking::TrackingContext{LumoConfig::path::getTrackingDir().toStdString()});

  // Started by the host with arguments: no fetch; the cached switches serve,
  // and are what the shared runtime refreshes from.
  if (!withoutArguments) {
    settings::SharedSettingsRefresh::apply();
    onUpdateConfigResult(true);
  }
}

void DetectorConfig::registerSettingsCallback() {
  LUMO_INFO("request settings");
  std::weak_ptr<Link> weak = link_;
  callback_ = std::make_shared<LinkedCallback>(link_, [weak](bool success) {
    const std::shared_ptr<Link> link = weak.lock();
    if (!link) return;
    std::lock_guard<std::mutex> lock(link->mutex);
    if (DetectorConfig* target = link->target) {
      // Posted to the object's own thread; dropped by Qt if it is gone by then.
      QMetaObject::invokeMethod(target, [target, success] { target->onUpdateConfigResult(success); },
                                Qt::QueuedConnection);
    }
  });
  settings::SettingsCallbackRegistry::instance()->registerSettingsCallback(callback_);
}

void DetectorConfig::unregisterSettingsCallback() {
  if (!callback_) return;
  settings::SettingsCallbackRegistry::instance()->unregisterSettingsCallback(callback_);
  callback_.reset();
}

void DetectorConfig::onUpdateConfigResult(bool success) {
  if (ready_) return;  // one result per object; later updates change nothing
  const bool hasSwitches = settings::hasKeyPath("feature_gray_config", false, false, true);
  LUMO_INFO("settings result:%d has switches:%d", success ? 1 : 0, hasSwitches ? 1 : 0);
  reporter_->reportConfigResult("settings", hasSwitches, 0, hasSwitches ? "" : "unknown");
  unregisterSettingsCallback();
  ready_ = true;
  Q_EMIT updateConfigResult(hasSwitches);
}
