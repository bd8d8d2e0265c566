#pragma once

#include <nlohmann/json.hpp>
#include <string>

// Typed reads of remote settings by full dotted key ("feature_gray_config.x").
// Each read asks the settings service again, passes the three lookup flags
// through unchanged and never fails: a missing key, a null or empty answer or
// a value of another kind gives the caller's default. A value held by the
// experiment override object replaces the service's answer.

int getSettingsIntValue(const std::string& key, int defaultValue, bool flag1, bool flag2, bool flag3);
bool getSettingsBoolValue(const std::string& key, bool defaultValue, bool flag1, bool flag2, bool flag3);
std::string getSettingsStringValue(const std::string& key, const std::string& defaultValue, bool flag1, bool flag2,
                                   bool flag3);

// The item's JSON text parsed; an empty object (or array) unless it parses to
// that kind. An override value is taken as the JSON text when it is a string.
nlohmann::json getSettingsJsonObject(const std::string& key, bool flag1, bool flag2, bool flag3);
nlohmann::json getSettingsJsonArray(const std::string& key, bool flag1, bool flag2, bool flag3);

// True when the process got no command-line argument besides its own path.
// Decided once, on the first call made while the application object exists;
// earlier calls answer false without deciding.
bool isStartedWithoutArguments();

namespace settings_readers {
// The override object as loaded so far (empty until a load succeeds).
nlohmann::json experimentOverride();
// Tests only: forget the loaded override so the next read loads it again.
void resetExperimentOverrideForTests();
// Tests only, while no reader runs: the same, and frees every override object
// published so far (a long run of loads would otherwise keep them all).
void releaseExperimentOverridesForTests();
}  // namespace settings_readers
