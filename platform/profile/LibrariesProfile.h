#pragma once

namespace platform {

namespace profile {
class JsonFieldReader;
}

// The "libraries" section of a machine profile.
struct LibrariesProfile {};

void readLibrariesProfile(profile::JsonFieldReader& section, LibrariesProfile& into);

}  // namespace platform
