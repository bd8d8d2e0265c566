#pragma once

#include <memory>

#include "platform/OpenGl.h"

namespace platform::host {

// libGL with GLX on the X display, loaded by name at run time; null when the
// library cannot be loaded.
std::unique_ptr<ISystemOpenGl> loadSystemOpenGl();

}  // namespace platform::host
