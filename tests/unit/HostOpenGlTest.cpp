#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cstdio>
#include <functional>
#include <string>

#include "detectors/Qt6RenderProbes.h"
#include "platform/OpenGl.h"
#include "platform/host/HostPlatform.h"

// The host's OpenGL on a private Xvfb server, whose only renderer is Mesa's
// llvmpipe: software OpenGL works, hardware OpenGL is not there.
namespace {

// The probes' debugger output (stderr) of one call.
std::string debugOutputOf(const std::function<void()>& call) {
  std::fflush(stderr);
  std::FILE* file = std::tmpfile();
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(file), STDERR_FILENO);
  call();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string out;
  std::rewind(file);
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
  std::fclose(file);
  return out;
}

TEST(HostOpenGl, SoftwareContextWorksAndItsGlCallsRun) {
  ASSERT_TRUE(qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
  platform::host::HostPlatform host;
  auto context = host.openGl().createQtContext(true);
  ASSERT_TRUE(context);
  ASSERT_TRUE(context->makeCurrentOffscreen());
  EXPECT_TRUE(context->hasFunctionTable());
  EXPECT_TRUE(context->generateBuffersGuarded());
  context->doneCurrent();

  int code = -1;
  const std::string output = debugOutputOf([&] { code = render_probe::openGlSoftwareProbe(host); });
  EXPECT_EQ(code, 1);
  EXPECT_NE(output.find("[ov_detect]: gl_sw support software render\n"), std::string::npos) << output;
}

TEST(HostOpenGl, LlvmpipeIsNoHardwareOpenGl) {
  platform::host::HostPlatform host;
  auto library = host.openGl().loadSystemLibrary();
  ASSERT_TRUE(library) << "libGL.so.1";
  ASSERT_TRUE(library->resolveContextFunctions());
  ASSERT_TRUE(library->makeTestContextCurrent("lumo_detector_test_class", "lumo_detector_test_window", 640, 480));
  ASSERT_TRUE(library->resolveGetString());
  EXPECT_EQ(library->versionString(), std::optional<std::string>("1.1.0")) << "the generic implementation's answer";
  ASSERT_TRUE(library->resolveGetProcAddress());
  EXPECT_TRUE(library->procAddress("glGenBuffers"));
  library.reset();

  int code = -1;
  const std::string output = debugOutputOf([&] { code = render_probe::openGlHardwareProbe(host); });
  EXPECT_EQ(code, 0);
  EXPECT_NE(output.find("[ov_detect]: gl_hw opengl version < 2.0 for qt6!\n"
                        "[ov_detect]: gl_hw check opengl apis not support\n"),
            std::string::npos)
      << output;
}

}  // namespace
