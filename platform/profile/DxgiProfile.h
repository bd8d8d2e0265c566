#pragma once

namespace platform {

namespace profile {
class JsonFieldReader;
}

// The "dxgi" section of a machine profile.
struct DxgiProfile {};

void readDxgiProfile(profile::JsonFieldReader& section, DxgiProfile& into);

}  // namespace platform
