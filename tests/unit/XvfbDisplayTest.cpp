#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QWidget>
#include <cstring>

// The display tests of later components rely on this: under
// tests/kit/with-xvfb.sh a real X server with Mesa gives OpenGL contexts.

TEST(XvfbDisplay, RunsOnAPrivateXServer) {
  EXPECT_EQ(QGuiApplication::platformName(), "xcb");
  EXPECT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty());
  QWidget window;
  window.resize(410, 236);
  window.show();
  EXPECT_TRUE(window.windowHandle() != nullptr);
}

TEST(XvfbDisplay, CreatesAnOpenGLContext) {
  QOpenGLContext context;
  ASSERT_TRUE(context.create());
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  ASSERT_TRUE(context.makeCurrent(&surface));
  const auto* version = reinterpret_cast<const char*>(context.functions()->glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr);
  EXPECT_GT(std::strlen(version), 0u);
  context.doneCurrent();
}
