#pragma once

namespace platform {

namespace profile {
class JsonFieldReader;
}

// The "opengl" section of a machine profile.
struct OpenGlProfile {};

void readOpenGlProfile(profile::JsonFieldReader& section, OpenGlProfile& into);

}  // namespace platform
