#include "settings/SettingsLogAdapter.h"

#include "system_wrappers/TraceLog.h"

namespace settings {

// Tag and message are arguments, never the format: their text may come from anywhere.
#define SETTINGS_TRACE(level, tag, message)                                                                 \
  ::TraceLog((level), "KTRACKING", "(%s:%d,%s) %s:%s", LUMO_TRACE_FILE, __LINE__, LUMO_TRACE_FUNC, (tag).c_str(), \
             (message).c_str())

void SettingsLogAdapter::debug(const std::string& tag, const std::string& message) {
  SETTINGS_TRACE(kTraceDebug, tag, message);
}

void SettingsLogAdapter::error(const std::string& tag, const std::string& message) {
  SETTINGS_TRACE(kTraceError, tag, message);
}

void SettingsLogAdapter::info(const std::string& tag, const std::string& message) {
  SETTINGS_TRACE(kTraceInfo, tag, message);
}

void SettingsLogAdapter::warning(const std::string& tag, const std::string& message) {
  SETTINGS_TRACE(kTraceWarning, tag, message);
}

#undef SETTINGS_TRACE

}  // namespace settings
