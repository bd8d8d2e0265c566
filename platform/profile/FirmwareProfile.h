#pragma once

namespace platform {

namespace profile {
class JsonFieldReader;
}

// The "firmware" section of a machine profile.
struct FirmwareProfile {};

void readFirmwareProfile(profile::JsonFieldReader& section, FirmwareProfile& into);

}  // namespace platform
