#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "settings/SettingsService.h"

namespace settings {

// A registered listener for the settings result.
class IOnSettingsUpdateCallback {
 public:
  virtual ~IOnSettingsUpdateCallback() = default;
  virtual void onSettingsResult(bool success) = 0;
};

// Process-wide: receives the service's update reports and hands each to every
// registered listener, in registration order. A listener registered after a
// result arrived hears the stored result at once.
class SettingsCallbackRegistry final : public ISettingsUpdateCallback {
 public:
  static std::shared_ptr<SettingsCallbackRegistry> instance();

  void registerSettingsCallback(const std::shared_ptr<IOnSettingsUpdateCallback>& callback);
  void unregisterSettingsCallback(const std::shared_ptr<IOnSettingsUpdateCallback>& callback);
  void onSettingsUpdated(bool success) override;

  bool resultArrived() const;
  bool lastSuccess() const;
  // Forgets listeners and results (a fresh process, for tests).
  void reset();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<IOnSettingsUpdateCallback>> callbacks_;
  bool arrived_ = false;
  bool lastSuccess_ = false;
};

}  // namespace settings
