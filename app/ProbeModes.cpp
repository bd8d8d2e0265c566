#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include "app/Modes.h"
#include "detectors/IntelDiscreteCardProbe.h"
#include "detectors/Qt6RenderProbes.h"
#include "platform/Platform.h"
#include "platform/Processes.h"

namespace app {

namespace {
constexpr char kPreferSoftware[] = "QSG_RHI_PREFER_SOFTWARE_RENDERER";
}

int runRenderProbeMode(RenderProbe probe, int argc, char* argv[]) {
  if (!loadMachineOrReport()) return 2;
  platform::Platform& machine = platform::current();
  machine.processes().suppressCrashDialogs();
  // The environment changes only while this is the process's one thread: the
  // application object starts threads of its own (the display connection's).
  platform::prepareGuiEnvironment(probe == RenderProbe::GlSoftware);

  switch (probe) {
    case RenderProbe::DxHardware: {
      QQuickWindow::setGraphicsApi(QSGRendererInterface::Direct3D11);
      qunsetenv(kPreferSoftware);
      int code = 0;
      {
        QGuiApplication application(argc, argv);
        code = render_probe::runDirect3DHardwareProbe(machine);
      }
      return code;
    }
    case RenderProbe::DxSoftware: {
      QQuickWindow::setGraphicsApi(QSGRendererInterface::Direct3D11);
      qputenv(kPreferSoftware, "1");
      int code = 0;
      {
        QGuiApplication application(argc, argv);
        code = render_probe::runDirect3DSoftwareProbe(machine);
      }
      qunsetenv(kPreferSoftware);
      return code;
    }
    case RenderProbe::GlHardware: {
      QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
      QGuiApplication application(argc, argv);
      QTimer::singleShot(100, [&machine] { render_probe::runOpenGlHardwareProbe(machine); });
      return QGuiApplication::exec();
    }
    case RenderProbe::GlSoftware: {
      QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
      QCoreApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
      QGuiApplication application(argc, argv);
      QTimer::singleShot(100, [&machine] { render_probe::runOpenGlSoftwareProbe(machine); });
      return QGuiApplication::exec();
    }
  }
  return 0;
}

int runIntelProbeMode(int argc, char* argv[]) {
  if (!loadMachineOrReport()) return 2;
  return detect_intel_discrete_card(argc, argv);
}

}  // namespace app
