#include "platform/profile/DeviceStates.h"

#include <algorithm>
#include <cctype>

#include "platform/profile/DevicesProfile.h"

namespace platform::profile {

bool sameInstanceId(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::string deviceStateKey(const nlohmann::json& section, const std::string& instanceId) {
  if (section.is_object()) {
    for (const auto& [key, value] : section.items()) {
      if (sameInstanceId(key, instanceId)) return key;
    }
  }
  return instanceId;
}

DeviceStateRecord deviceState(const nlohmann::json& section, const std::string& instanceId) {
  DeviceStateRecord state;
  if (!section.is_object()) return state;
  const auto found = section.find(deviceStateKey(section, instanceId));
  if (found == section.end() || !found->is_object()) return state;
  const nlohmann::json& entry = *found;
  if (const auto v = entry.find("enabled"); v != entry.end() && v->is_boolean()) state.enabled = v->get<bool>();
  if (const auto v = entry.find("driver_version"); v != entry.end() && v->is_string())
    state.driverVersion = v->get<std::string>();
  if (const auto v = entry.find("driver_date"); v != entry.end() && v->is_string())
    state.driverDate = fileTimeFromDate(v->get<std::string>());
  return state;
}

}  // namespace platform::profile
