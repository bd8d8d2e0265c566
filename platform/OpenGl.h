#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform {

struct MachineProfile;

// One use of the system OpenGL library (opengl32.dll with WGL on Windows,
// libGL with GLX here), in the order the check takes its steps. Destroying
// it releases the current context, the context, the window and its class.
class ISystemOpenGl {
 public:
  virtual ~ISystemOpenGl() = default;
  // wglCreateContext, wglDeleteContext and wglMakeCurrent all resolve.
  virtual bool resolveContextFunctions() = 0;
  // Registers a window class (own device context, default window procedure),
  // creates a window of it at 0,0, sets a double-buffered RGBA pixel format
  // on it, creates a context and makes it current. False when any step fails.
  virtual bool makeTestContextCurrent(const std::string& className, const std::string& windowName, int width,
                                      int height) = 0;
  virtual bool resolveGetString() = 0;
  // glGetString(GL_VERSION); nullopt when it answers null (no current context).
  virtual std::optional<std::string> versionString() = 0;
  // wglGetProcAddress resolves.
  virtual bool resolveGetProcAddress() = 0;
  // wglGetProcAddress(name) answers a function.
  virtual bool procAddress(const std::string& name) = 0;
  // The library itself exports name.
  virtual bool libraryExport(const std::string& name) = 0;
};

// A Qt OpenGL context (QOpenGLContext) that was created and is valid.
class IQtOpenGlContext {
 public:
  virtual ~IQtOpenGlContext() = default;
  // Creates a QOffscreenSurface with the context's format and makes the
  // context current on it.
  virtual bool makeCurrentOffscreen() = 0;
  // The context's function table (QOpenGLContext::functions()) exists.
  virtual bool hasFunctionTable() = 0;
  // Calls glGenBuffers and glGenRenderbuffers once each under a guard that
  // also catches processor faults; false when either faulted.
  virtual bool generateBuffersGuarded() = 0;
  virtual void doneCurrent() = 0;
};

// Service family: the system OpenGL library and Qt OpenGL contexts.
class IOpenGl {
 public:
  virtual ~IOpenGl() = default;
  // Loads "opengl32.dll"; null when it cannot be loaded.
  virtual std::unique_ptr<ISystemOpenGl> loadSystemLibrary() = 0;
  // QOpenGLContext::supportsThreadedOpenGL().
  virtual bool supportsThreadedOpenGl() = 0;
  // A QOpenGLContext with the default surface format on the primary screen;
  // null when it was not created or is not valid. softwareOpenGl: the process
  // runs with Qt::AA_UseSoftwareOpenGL.
  virtual std::unique_ptr<IQtOpenGlContext> createQtContext(bool softwareOpenGl) = 0;
};

namespace host {
std::unique_ptr<IOpenGl> makeHostOpenGl();
}
namespace profile {
std::unique_ptr<IOpenGl> makeProfileOpenGl(const MachineProfile& machine);
}

}  // namespace platform
