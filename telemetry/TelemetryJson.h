#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace telemetry_json {

// Compact JSON text that is valid whatever bytes the text fields hold:
// control characters are escaped and invalid UTF-8 becomes U+FFFD instead of
// failing the whole document.
inline std::string compactText(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace telemetry_json
