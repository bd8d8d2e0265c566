/*
 * Forwards each public settings call to the single SettingsStore instance. Reads choose one of the
 * store's eight views from the three flags, look up the dotted path in it, and turn any exception
 * into an empty answer: a null JSON, an empty string or false.
 */
#include "settings/SettingsService.h"

#include "settings/SettingsDocument.h"
#include "settings/SettingsStore.h"

namespace settings {

using nlohmann::json;

void initSettings(const SettingsContext& context) { SettingsStore::instance().init(context); }

void setLoggingImpl(std::shared_ptr<ISettingsLog> log) { SettingsStore::instance().setLog(std::move(log)); }

void setSettingsUpdateCallback(std::shared_ptr<ISettingsUpdateCallback> callback) {
  SettingsStore::instance().setCallback(std::move(callback));
}

void startSettings(const SettingsConfig& config, const SettingsUrlConfig& urls,
                   std::shared_ptr<ISettingsRetrieveCommonParams> commonParams,
                   std::shared_ptr<ISettingsNetwork> network) {
  SettingsStore::instance().start(config, urls, std::move(commonParams), std::move(network));
}

void setTrackingImpl(std::shared_ptr<ISettingsTracking> tracking) {
  SettingsStore::instance().setTracking(std::move(tracking));
}

void updateSpecificSettings(const std::vector<std::string>& keys, bool force) {
  SettingsStore::instance().updateSpecific(keys, force);
}

// A missing path and a stored null both come back as a null JSON, so callers cannot tell them
// apart.
json getSettingsModel(const std::string& keyPath, bool flag1, bool flag2, bool flag3) {
  try {
    // The reference points into this thread's cached views. It stays valid until this thread's
    // next read sees a new generation, which is why the found value is copied before returning.
    const json& document = SettingsStore::instance().threadView(flag1, flag2, flag3);
    const json* value = document::find(document, keyPath);
    return value ? *value : json();
  } catch (...) {
    return json();
  }
}

// The found value is returned as text made by document::toText; a missing path gives an empty
// string.
std::string getSettingsItemValueJson(const std::string& keyPath, bool flag1, bool flag2, bool flag3) {
  try {
    const json& document = SettingsStore::instance().threadView(flag1, flag2, flag3);
    const json* value = document::find(document, keyPath);
    return value ? document::toText(*value) : std::string();
  } catch (...) {
    return std::string();
  }
}

bool hasKeyPath(const std::string& keyPath, bool flag1, bool flag2, bool flag3) {
  try {
    return document::find(SettingsStore::instance().threadView(flag1, flag2, flag3), keyPath) != nullptr;
  } catch (...) {
    return false;
  }
}

// Every rebuild of the store's views advances this count. SettingsReaders compares it to decide
// whether a failed override load is worth trying again.
std::uint64_t settingsGeneration() { return SettingsStore::instance().generation(); }

bool waitForSettingsIdle(int timeoutMs) { return SettingsStore::instance().waitForIdle(timeoutMs); }

void resetSettingsForTests() { SettingsStore::instance().resetForTests(); }

}  // namespace settings
