#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The settings service: a JSON settings document kept in memory, backed by a
// cache file in the configuration folder and refreshed from the remote
// settings address. Reads never throw.
namespace settings {

// The cache is "<cacheDirectory>/settings_cache.json": the last settings
// document (a JSON object) fetched successfully, loaded by initSettings.
inline constexpr char kCacheFileName[] = "settings_cache.json";

struct SettingsContext {
  std::string cacheDirectory;  // the host's configuration folder
};

// Log adapter: tag and message per level.
class ISettingsLog {
 public:
  virtual ~ISettingsLog() = default;
  virtual void debug(const std::string& tag, const std::string& message) = 0;
  virtual void error(const std::string& tag, const std::string& message) = 0;
  virtual void info(const std::string& tag, const std::string& message) = 0;
  virtual void warning(const std::string& tag, const std::string& message) = 0;
};

// Told once per finished update, with whether it succeeded.
class ISettingsUpdateCallback {
 public:
  virtual ~ISettingsUpdateCallback() = default;
  virtual void onSettingsUpdated(bool success) = 0;
};

struct SettingsConfig {
  std::string appId;
  std::string appVersion;
  std::string platform;
};

struct SettingsUrlConfig {
  std::string settingsUrl;  // LumoConfig::host::SETTINGS_URL()
  int timeoutMs = 15000;
};

// Parameters sent with every settings request.
class ISettingsRetrieveCommonParams {
 public:
  virtual ~ISettingsRetrieveCommonParams() = default;
  virtual nlohmann::json commonParams() = 0;
};

struct HttpResponse {
  int statusCode = 0;   // HTTP status, 0 when no answer arrived
  int errorCode = 0;    // 0 = no transport error
  std::string body;
};

// Performs the service's HTTP requests synchronously.
class ISettingsNetwork {
 public:
  virtual ~ISettingsNetwork() = default;
  virtual HttpResponse perform(const std::string& method, const std::string& url,
                               const std::map<std::string, std::string>& headers, const std::string& body) = 0;
  // The same bounded by timeoutMs; the service calls this one with SettingsUrlConfig::timeoutMs.
  // Implementations without their own time-out handling may keep this default.
  virtual HttpResponse performWithin(const std::string& method, const std::string& url,
                                     const std::map<std::string, std::string>& headers, const std::string& body,
                                     int timeoutMs) {
    (void)timeoutMs;
    return perform(method, url, headers, body);
  }
};

// Carries the service's own events to the tracking library.
class ISettingsTracking {
 public:
  virtual ~ISettingsTracking() = default;
  virtual void postEvent(const std::string& name, const std::string& paramsJson) = 0;
};

void initSettings(const SettingsContext& context);
void setLoggingImpl(std::shared_ptr<ISettingsLog> log);
void setSettingsUpdateCallback(std::shared_ptr<ISettingsUpdateCallback> callback);
void startSettings(const SettingsConfig& config, const SettingsUrlConfig& urls,
                   std::shared_ptr<ISettingsRetrieveCommonParams> commonParams,
                   std::shared_ptr<ISettingsNetwork> network);
void setTrackingImpl(std::shared_ptr<ISettingsTracking> tracking);
void updateSpecificSettings(const std::vector<std::string>& keys, bool force);

// Reads by dotted path ("feature_gray_config.checkNvSettingSwitch"). The three
// lookup flags are documented in settings/README.md.
nlohmann::json getSettingsModel(const std::string& keyPath, bool flag1, bool flag2, bool flag3);
std::string getSettingsItemValueJson(const std::string& keyPath, bool flag1, bool flag2, bool flag3);
bool hasKeyPath(const std::string& keyPath, bool flag1, bool flag2, bool flag3);

// Lookup flags, in argument order (settings/README.md has the details):
//   flag1 "fresh only": answer only from a document fetched during this run;
//   flag2 "start-up": answer from the cache as initSettings loaded it, ignoring this run's updates
//         (takes precedence over flag1);
//   flag3 "with specific": lay the values refreshed by updateSpecificSettings over the chosen document.

// The common parameters that describe the device; sent only while
// "feature_gray_config.enable_device_info_settings_param" is on (default on).
const std::vector<std::string>& deviceDescriptionParamKeys();

// Moves whenever any document or specific value changes; equal values mean
// every read answers as before.
std::uint64_t settingsGeneration();

// Waits until every queued start/update has been reported. True when idle within timeoutMs.
bool waitForSettingsIdle(int timeoutMs);

// Tests only: waits for pending work, then forgets documents, adapters, callback and session.
void resetSettingsForTests();

}  // namespace settings
