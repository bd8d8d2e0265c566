#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <csetjmp>
#include <csignal>

#include "platform/OpenGl.h"
#include "platform/host/HostSystemOpenGl.h"

namespace platform::host {

namespace {

// The guard a structured-exception handler gives on Windows: a processor
// fault inside the guarded call jumps back instead of ending the process.
thread_local sigjmp_buf* activeGuard = nullptr;

void onFault(int signal) {
  if (activeGuard) siglongjmp(*activeGuard, 1);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

template <typename Call>
bool runGuarded(Call&& call) {
  static const int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
  struct sigaction previous[4];
  struct sigaction handler {};
  handler.sa_handler = onFault;
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_NODEFER;
  for (int i = 0; i < 4; ++i) sigaction(kFaults[i], &handler, &previous[i]);
  sigjmp_buf jump;
  bool completed = false;
  if (sigsetjmp(jump, 1) == 0) {
    activeGuard = &jump;
    call();
    completed = true;
  }
  activeGuard = nullptr;
  for (int i = 0; i < 4; ++i) sigaction(kFaults[i], &previous[i], nullptr);
  return completed;
}

bool haveGuiApplication() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::primaryScreen();
}

class HostQtOpenGlContext final : public IQtOpenGlContext {
 public:
  explicit HostQtOpenGlContext(std::unique_ptr<QOpenGLContext> context) : context_(std::move(context)) {}
  ~HostQtOpenGlContext() override {
    if (current_) context_->doneCurrent();
    context_.reset();
  }

  bool makeCurrentOffscreen() override {
    surface_ = std::make_unique<QOffscreenSurface>();
    surface_->setFormat(context_->format());
    surface_->create();
    current_ = surface_->isValid() && context_->makeCurrent(surface_.get());
    return current_;
  }
  bool hasFunctionTable() override { return context_->functions() != nullptr; }
  bool generateBuffersGuarded() override {
    QOpenGLFunctions* functions = context_->functions();
    if (!functions || !current_) return false;
    GLuint buffer = 0, renderbuffer = 0;
    const bool completed = runGuarded([&] {
      functions->glGenBuffers(1, &buffer);
      functions->glGenRenderbuffers(1, &renderbuffer);
    });
    if (completed) {
      runGuarded([&] {
        functions->glDeleteBuffers(1, &buffer);
        functions->glDeleteRenderbuffers(1, &renderbuffer);
      });
    }
    return completed;
  }
  void doneCurrent() override {
    context_->doneCurrent();
    current_ = false;
  }

 private:
  std::unique_ptr<QOpenGLContext> context_;
  std::unique_ptr<QOffscreenSurface> surface_;
  bool current_ = false;
};

class HostOpenGl final : public IOpenGl {
 public:
  std::unique_ptr<ISystemOpenGl> loadSystemLibrary() override { return loadSystemOpenGl(); }

  bool supportsThreadedOpenGl() override {
    return haveGuiApplication() && QOpenGLContext::supportsThreadedOpenGL();
  }

  // Software OpenGL is chosen for the whole process before its application
  // exists (prepareGuiEnvironment), not here: threads run by now, and the
  // environment must not change under them.
  std::unique_ptr<IQtOpenGlContext> createQtContext(bool /*softwareOpenGl*/) override {
    if (!haveGuiApplication()) return nullptr;
    auto context = std::make_unique<QOpenGLContext>();
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->setScreen(QGuiApplication::primaryScreen());
    if (!context->create() || !context->isValid()) return nullptr;
    return std::make_unique<HostQtOpenGlContext>(std::move(context));
  }
};

}  // namespace

std::unique_ptr<IOpenGl> makeHostOpenGl() { return std::make_unique<HostOpenGl>(); }

}  // namespace platform::host
