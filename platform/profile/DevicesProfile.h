#pragma once

namespace platform {

namespace profile {
class JsonFieldReader;
}

// The "devices" section of a machine profile.
struct DevicesProfile {};

void readDevicesProfile(profile::JsonFieldReader& section, DevicesProfile& into);

}  // namespace platform
