#pragma once

#include <QObject>
#include <memory>

namespace settings {
class IConfigResultReporter;
class IOnSettingsUpdateCallback;
class ISettingsNetwork;
}  // namespace settings

// Brings the settings, tracking and network layers up, asks for the remote
// settings and tells its owner when the checks may start and whether remote
// feature switches arrived.
class DetectorConfig : public QObject {
  Q_OBJECT

 public:
  // Without a reporter the result goes out as the "env_detector_settings_result"
  // telemetry event; tests hand in their own.
  explicit DetectorConfig(QObject* parent = nullptr,
                          std::shared_ptr<settings::IConfigResultReporter> reporter = nullptr);
  ~DetectorConfig() override;

  void InitLumoConfig();
  bool isReady() const { return ready_; }

 Q_SIGNALS:
  void updateConfigResult(bool success);

 public Q_SLOTS:
  void onUpdateConfigResult(bool success);

 private:
  struct Link;
  void registerSettingsCallback();
  void unregisterSettingsCallback();

  std::shared_ptr<settings::IConfigResultReporter> reporter_;
  std::shared_ptr<Link> link_;
  std::shared_ptr<settings::IOnSettingsUpdateCallback> callback_;
  std::shared_ptr<settings::ISettingsNetwork> network_;
  bool ready_ = false;
};
