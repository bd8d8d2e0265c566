#include "platform/profile/DiskStates.h"

#include <algorithm>
#include <cctype>

namespace platform::profile {

namespace {

bool sameRoot(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::optional<std::uint64_t> byteCount(const nlohmann::json& entry, const char* key) {
  const auto v = entry.find(key);
  if (v == entry.end() || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

}  // namespace

DiskStateRecord diskState(const nlohmann::json& section, const std::string& root) {
  DiskStateRecord state;
  if (!section.is_object()) return state;
  for (const auto& [key, entry] : section.items()) {
    if (!sameRoot(key, root) || !entry.is_object()) continue;
    state.freeBytes = byteCount(entry, "free_bytes");
    state.freeBytesToCaller = byteCount(entry, "free_bytes_to_caller");
    break;
  }
  return state;
}

}  // namespace platform::profile
