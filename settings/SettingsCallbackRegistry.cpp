#include "settings/SettingsCallbackRegistry.h"

#include <algorithm>

namespace settings {

std::shared_ptr<SettingsCallbackRegistry> SettingsCallbackRegistry::instance() {
  static const auto registry = std::make_shared<SettingsCallbackRegistry>();
  return registry;
}

void SettingsCallbackRegistry::registerSettingsCallback(const std::shared_ptr<IOnSettingsUpdateCallback>& callback) {
  bool callNow = false;
  bool success = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callbacks_.push_back(callback);
    callNow = arrived_;
    success = lastSuccess_;
  }
  if (callNow) callback->onSettingsResult(success);
}

void SettingsCallbackRegistry::unregisterSettingsCallback(const std::shared_ptr<IOnSettingsUpdateCallback>& callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
}

void SettingsCallbackRegistry::onSettingsUpdated(bool success) {
  std::vector<std::shared_ptr<IOnSettingsUpdateCallback>> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    arrived_ = true;
    lastSuccess_ = success;
    listeners = callbacks_;
  }
  // Called outside the lock: a listener may unregister itself.
  for (const auto& listener : listeners) listener->onSettingsResult(success);
}

bool SettingsCallbackRegistry::resultArrived() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrived_;
}

bool SettingsCallbackRegistry::lastSuccess() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastSuccess_;
}

void SettingsCallbackRegistry::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.clear();
  arrived_ = false;
  lastSuccess_ = false;
}

}  // namespace settings
