#include "platform/profile/LibrariesProfile.h"

#include "platform/profile/JsonFieldReader.h"

namespace platform {

void readLibrariesProfile(profile::JsonFieldReader& /*section*/, LibrariesProfile& /*into*/) {}

}  // namespace platform
