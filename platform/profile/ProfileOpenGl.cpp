#include "platform/OpenGl.h"

#include "platform/profile/MachineProfile.h"
#include "platform/profile/SimulatedCrash.h"

namespace platform::profile {

namespace {

constexpr const char* kSuffixes[] = {"ARB", "OES", "EXT", "ANGLE", "NV"};

class ProfileSystemOpenGl final : public ISystemOpenGl {
 public:
  explicit ProfileSystemOpenGl(const OpenGlProfile& gl) : gl_(gl) {}

  bool resolveContextFunctions() override {
    contextFunctions_ = gl_.contextFunctions;
    return contextFunctions_;
  }
  bool makeTestContextCurrent(const std::string&, const std::string&, int width, int height) override {
    simulateFaultAt(gl_.crashAt, gl_.crashKind, gl_.hangAt, "make_current");
    current_ = contextFunctions_ && gl_.makeCurrent && width > 0 && height > 0;
    return current_;
  }
  bool resolveGetString() override {
    getString_ = gl_.getString;
    return getString_;
  }
  std::optional<std::string> versionString() override {
    simulateFaultAt(gl_.crashAt, gl_.crashKind, gl_.hangAt, "get_string");
    if (!getString_ || !current_) return std::nullopt;
    return gl_.version;
  }
  bool resolveGetProcAddress() override {
    getProcAddress_ = gl_.getProcAddress;
    return getProcAddress_;
  }
  bool procAddress(const std::string& name) override {
    // Like wglGetProcAddress: nothing without the loader or a current context.
    if (!getProcAddress_ || !current_) return false;
    const auto listed = gl_.functions.find(name);
    if (listed != gl_.functions.end()) return listed->second == "core";
    for (const auto& [base, form] : gl_.functions) {
      if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) continue;
      const std::string suffix = name.substr(base.size());
      for (const char* known : kSuffixes) {
        if (suffix == known) return form == suffix;
      }
    }
    return true;
  }
  bool libraryExport(const std::string& name) override {
    const auto listed = gl_.functions.find(name);
    return listed != gl_.functions.end() && listed->second == "export";
  }

 private:
  const OpenGlProfile& gl_;
  bool contextFunctions_ = false;
  bool current_ = false;
  bool getString_ = false;
  bool getProcAddress_ = false;
};

class ProfileQtOpenGlContext final : public IQtOpenGlContext {
 public:
  explicit ProfileQtOpenGlContext(const OpenGlProfile& gl) : gl_(gl) {}

  bool makeCurrentOffscreen() override {
    current_ = true;
    return true;
  }
  bool hasFunctionTable() override { return gl_.functionTable; }
  bool generateBuffersGuarded() override {
    simulateFaultAt(gl_.crashAt, gl_.crashKind, gl_.hangAt, "gen_buffers");
    return current_ && !gl_.genCallsFault;
  }
  void doneCurrent() override { current_ = false; }

 private:
  const OpenGlProfile& gl_;
  bool current_ = false;
};

class ProfileOpenGl final : public IOpenGl {
 public:
  explicit ProfileOpenGl(const OpenGlProfile& gl) : gl_(gl) {}

  std::unique_ptr<ISystemOpenGl> loadSystemLibrary() override {
    simulateFaultAt(gl_.crashAt, gl_.crashKind, gl_.hangAt, "load_library");
    if (!gl_.library) return nullptr;
    return std::make_unique<ProfileSystemOpenGl>(gl_);
  }
  bool supportsThreadedOpenGl() override { return gl_.threadedOpenGl; }
  std::unique_ptr<IQtOpenGlContext> createQtContext(bool softwareOpenGl) override {
    simulateFaultAt(gl_.crashAt, gl_.crashKind, gl_.hangAt, "create_context");
    if (!(softwareOpenGl ? gl_.qtSoftwareContext : gl_.qtHardwareContext)) return nullptr;
    return std::make_unique<ProfileQtOpenGlContext>(gl_);
  }

 private:
  const OpenGlProfile& gl_;
};

}  // namespace

std::unique_ptr<IOpenGl> makeProfileOpenGl(const MachineProfile& machine) {
  return std::make_unique<ProfileOpenGl>(machine.opengl);
}

}  // namespace platform::profile
