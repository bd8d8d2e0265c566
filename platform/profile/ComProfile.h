#pragma once

#include <cstdint>

namespace platform {

namespace profile {
class JsonFieldReader;
}

// The "com" section: what the component runtime answers at start-up.
struct ComProfile {
  std::int32_t initializeResult = 0;
  std::int32_t securityResult = 0;
};

void readComProfile(profile::JsonFieldReader& section, ComProfile& into);

}  // namespace platform
