#pragma once

#include <map>
#include <string>

#include "platform/profile/SimulatedCrash.h"

namespace platform {

namespace profile {
class JsonFieldReader;
}

// The "opengl" section of a machine profile: the system OpenGL library
// (opengl32.dll with WGL) and Qt's OpenGL contexts.
struct OpenGlProfile {
  bool library = true;           // opengl32.dll loads
  bool contextFunctions = true;  // wglCreateContext / wglDeleteContext / wglMakeCurrent
  bool makeCurrent = true;       // window, pixel format, context made current
  bool getString = true;         // glGetString exported
  std::string version = "1.1.0";
  bool getProcAddress = true;    // wglGetProcAddress exported
  // Function name -> where it is found: "core" (wglGetProcAddress by its own
  // name), "export" (exported by opengl32.dll only), a suffix ("ARB", "OES",
  // "EXT", "ANGLE", "NV": only name+suffix resolves) or "missing".
  // Names not listed are "core".
  std::map<std::string, std::string> functions;
  bool threadedOpenGl = true;
  bool qtHardwareContext = true;
  bool qtSoftwareContext = true;
  bool functionTable = true;
  bool genCallsFault = false;
  // Steps where the probe process crashes or hangs:
  // "", "load_library", "make_current", "get_string", "create_context", "gen_buffers"
  std::string crashAt;
  profile::CrashKind crashKind = profile::CrashKind::AccessViolation;
  std::string hangAt;
};

void readOpenGlProfile(profile::JsonFieldReader& section, OpenGlProfile& into);

}  // namespace platform
