#include "platform/profile/OpenGlProfile.h"

#include "platform/profile/JsonFieldReader.h"

namespace platform {

void readOpenGlProfile(profile::JsonFieldReader& /*section*/, OpenGlProfile& /*into*/) {}

}  // namespace platform
