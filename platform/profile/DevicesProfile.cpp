#include "platform/profile/DevicesProfile.h"

#include "platform/profile/JsonFieldReader.h"

namespace platform {

void readDevicesProfile(profile::JsonFieldReader& /*section*/, DevicesProfile& /*into*/) {}

}  // namespace platform
