#include "platform/host/HostSystemOpenGl.h"

#include <dlfcn.h>

// Types and constants only: every function is resolved at run time, so the
// code adds no link-time dependency on X11 or GL.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace platform::host {

namespace {

void* openLibrary(const char* soname, const char* fallback) {
  // Never unloaded: a GL driver may leave threads and handlers behind.
  const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
  void* handle = dlopen(soname, flags);
  if (!handle && fallback) handle = dlopen(fallback, flags);
  return handle;
}

template <typename Fn>
Fn symbol(void* library, const char* name) {
  return library ? reinterpret_cast<Fn>(dlsym(library, name)) : nullptr;
}

// Mesa's software rasterisers count as no hardware OpenGL: they answer like
// the generic 1.1 implementation a Windows machine without a GL driver has.
bool isSoftwareRenderer(const char* renderer) {
  if (!renderer) return false;
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("llvmpipe") != std::string::npos || lower.find("softpipe") != std::string::npos ||
         lower.find("swrast") != std::string::npos;
}

// X errors must not end the process (the default handler exits).
int recordXError(Display*, XErrorEvent*) { return 0; }

class HostSystemOpenGl final : public ISystemOpenGl {
 public:
  HostSystemOpenGl(void* gl, void* x11) : gl_(gl), x11_(x11) {}

  ~HostSystemOpenGl() override {
    if (!display_) return;
    if (current_ && makeCurrent_) makeCurrent_(display_, None, nullptr);
    if (context_ && destroyContext_) destroyContext_(display_, context_);
    if (window_) x_.destroyWindow(display_, window_);
    if (colormap_) x_.freeColormap(display_, colormap_);
    if (visual_) x_.free(visual_);
    x_.closeDisplay(display_);
    x_.setErrorHandler(previousErrorHandler_);
  }

  bool resolveContextFunctions() override {
    createContext_ = symbol<decltype(&glXCreateContext)>(gl_, "glXCreateContext");
    destroyContext_ = symbol<decltype(&glXDestroyContext)>(gl_, "glXDestroyContext");
    makeCurrent_ = symbol<decltype(&glXMakeCurrent)>(gl_, "glXMakeCurrent");
    return createContext_ && destroyContext_ && makeCurrent_;
  }

  bool makeTestContextCurrent(const std::string& className, const std::string& windowName, int width,
                              int height) override {
    if (!createContext_ || !destroyContext_ || !makeCurrent_ || !resolveX11()) return false;
    auto chooseVisual = symbol<decltype(&glXChooseVisual)>(gl_, "glXChooseVisual");
    if (!chooseVisual || width <= 0 || height <= 0) return false;
    previousErrorHandler_ = x_.setErrorHandler(recordXError);
    display_ = x_.openDisplay(nullptr);
    if (!display_) {
      x_.setErrorHandler(previousErrorHandler_);
      return false;
    }
    const int screen = DefaultScreen(display_);
    int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
    visual_ = chooseVisual(display_, screen, attributes);
    if (!visual_) return false;
    const Window root = RootWindow(display_, screen);
    colormap_ = x_.createColormap(display_, root, visual_->visual, AllocNone);
    XSetWindowAttributes windowAttributes{};
    windowAttributes.colormap = colormap_;
    windowAttributes.border_pixel = 0;
    window_ = x_.createWindow(display_, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                              visual_->depth, InputOutput, visual_->visual, CWBorderPixel | CWColormap,
                              &windowAttributes);
    if (!window_) return false;
    x_.storeName(display_, window_, windowName.c_str());
    std::string resName = className, resClass = className;
    XClassHint hint{resName.data(), resClass.data()};
    x_.setClassHint(display_, window_, &hint);
    context_ = createContext_(display_, visual_, nullptr, True);
    if (!context_) return false;
    current_ = makeCurrent_(display_, window_, context_) == True;
    return current_;
  }

  bool resolveGetString() override {
    getString_ = symbol<decltype(&glGetString)>(gl_, "glGetString");
    return getString_ != nullptr;
  }

  std::optional<std::string> versionString() override {
    if (!getString_ || !current_) return std::nullopt;
    const GLubyte* version = getString_(GL_VERSION);
    if (!version) return std::nullopt;
    if (isSoftwareRenderer(reinterpret_cast<const char*>(getString_(GL_RENDERER)))) return std::string("1.1.0");
    const char* text = reinterpret_cast<const char*>(version);
    return std::string(text, strnlen(text, 512));
  }

  bool resolveGetProcAddress() override {
    getProcAddress_ = symbol<decltype(&glXGetProcAddressARB)>(gl_, "glXGetProcAddressARB");
    if (!getProcAddress_) getProcAddress_ = symbol<decltype(&glXGetProcAddressARB)>(gl_, "glXGetProcAddress");
    return getProcAddress_ != nullptr;
  }

  bool procAddress(const std::string& name) override {
    return getProcAddress_ && getProcAddress_(reinterpret_cast<const GLubyte*>(name.c_str())) != nullptr;
  }

  bool libraryExport(const std::string& name) override { return dlsym(gl_, name.c_str()) != nullptr; }

 private:
  struct X11 {
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XCreateColormap) createColormap = nullptr;
    decltype(&XFreeColormap) freeColormap = nullptr;
    decltype(&XCreateWindow) createWindow = nullptr;
    decltype(&XDestroyWindow) destroyWindow = nullptr;
    decltype(&XStoreName) storeName = nullptr;
    decltype(&XSetClassHint) setClassHint = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XSetErrorHandler) setErrorHandler = nullptr;
  };

  bool resolveX11() {
    x_.openDisplay = symbol<decltype(&XOpenDisplay)>(x11_, "XOpenDisplay");
    x_.closeDisplay = symbol<decltype(&XCloseDisplay)>(x11_, "XCloseDisplay");
    x_.createColormap = symbol<decltype(&XCreateColormap)>(x11_, "XCreateColormap");
    x_.freeColormap = symbol<decltype(&XFreeColormap)>(x11_, "XFreeColormap");
    x_.createWindow = symbol<decltype(&XCreateWindow)>(x11_, "XCreateWindow");
    x_.destroyWindow = symbol<decltype(&XDestroyWindow)>(x11_, "XDestroyWindow");
    x_.storeName = symbol<decltype(&XStoreName)>(x11_, "XStoreName");
    x_.setClassHint = symbol<decltype(&XSetClassHint)>(x11_, "XSetClassHint");
    x_.free = symbol<decltype(&XFree)>(x11_, "XFree");
    x_.setErrorHandler = symbol<decltype(&XSetErrorHandler)>(x11_, "XSetErrorHandler");
    return x_.openDisplay && x_.closeDisplay && x_.createColormap && x_.freeColormap && x_.createWindow &&
           x_.destroyWindow && x_.storeName && x_.setClassHint && x_.free && x_.setErrorHandler;
  }

  void* gl_;
  void* x11_;
  X11 x_;
  decltype(&glXCreateContext) createContext_ = nullptr;
  decltype(&glXDestroyContext) destroyContext_ = nullptr;
  decltype(&glXMakeCurrent) makeCurrent_ = nullptr;
  decltype(&glGetString) getString_ = nullptr;
  decltype(&glXGetProcAddressARB) getProcAddress_ = nullptr;
  XErrorHandler previousErrorHandler_ = nullptr;
  Display* display_ = nullptr;
  XVisualInfo* visual_ = nullptr;
  Colormap colormap_ = 0;
  Window window_ = 0;
  GLXContext context_ = nullptr;
  bool current_ = false;
};

}  // namespace

std::unique_ptr<ISystemOpenGl> loadSystemOpenGl() {
  void* gl = openLibrary("libGL.so.1", "libGL.so");
  if (!gl) return nullptr;
  // The window half of the check needs the X client library; without it the
  // context step fails like a missing window station would.
  void* x11 = openLibrary("libX11.so.6", "libX11.so");
  return std::make_unique<HostSystemOpenGl>(gl, x11);
}

}  // namespace platform::host
