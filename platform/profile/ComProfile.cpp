#include "platform/profile/ComProfile.h"

#include <limits>

#include "platform/profile/JsonFieldReader.h"

namespace platform {

void readComProfile(profile::JsonFieldReader& section, ComProfile& into) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  into.initializeResult = static_cast<std::int32_t>(section.integer("initialize_hresult", 0, lo, hi));
  into.securityResult = static_cast<std::int32_t>(section.integer("security_hresult", 0, lo, hi));
}

}  // namespace platform
