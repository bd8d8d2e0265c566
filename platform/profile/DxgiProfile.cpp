#include "platform/profile/DxgiProfile.h"

#include "platform/profile/JsonFieldReader.h"

namespace platform {

void readDxgiProfile(profile::JsonFieldReader& /*section*/, DxgiProfile& /*into*/) {}

}  // namespace platform
