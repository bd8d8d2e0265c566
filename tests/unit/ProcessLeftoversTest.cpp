#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "platform/Platform.h"
#include "platform/Processes.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/Subreaper.h"
#include "tests/kit/TempHome.h"

// Runs under tests/kit/with-xvfb.sh: an X display is there. Each run here drops the session
// bus, which is where the D-Bus library would start one of its own (dbus-launch) and leave it
// running. This process is a subreaper, so whatever a run leaves behind becomes its child.

using lumo::testkit::ProgramRun;
using lumo::testkit::TempHome;

namespace {

TEST(ProcessLeftovers, QtModesLeaveNoProcessBehindWithoutASessionBus) {
  ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "runs under tests/kit/with-xvfb.sh";
  // Without the tool that starts a bus there is nothing to leave behind, and nothing to show.
  ASSERT_TRUE(QFile::exists("/usr/bin/dbus-launch")) << "needs dbus-launch (package dbus-x11)";
  ASSERT_TRUE(lumo::testkit::becomeSubreaper());
  const QStringList modes[] = {
      {"-cmd_qt6render_gl_hw_support"}, {"-cmd_qt6render_gl_sw_support"}, {"-cmd_qt6render_dx_hw_support"},
      {"-cmd_qt6render_dx_sw_support"}, {"-check_display_drive", "NVIDIA"}, {"-detect_simulate_check"},
  };
  for (const QStringList& arguments : modes) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    TempHome home;
    ProgramRun run;
    run.home = home.path();
    run.arguments = arguments;
    run.environment["LUMO_MACHINE_PROFILE"] = "";
    run.environment["DBUS_SESSION_BUS_ADDRESS"] = "";
    run.environment["XDG_RUNTIME_DIR"] = home.path();  // holds no bus socket
    const auto result = run.run();
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    // A daemon's second fork may still be on its way to us.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QStringList left = lumo::testkit::childProcesses();
    EXPECT_TRUE(left.isEmpty()) << left.join("; ").toStdString();
    lumo::testkit::endChildProcesses(left);
  }
}

// The bus is switched off for our own process only: a user bus that exists is left to be found,
// and a child we start (the host application, a helper) sees the variable as it was.
TEST(ProcessLeftovers, TheSessionBusIsSwitchedOffOnlyWhereNoneExistsAndNeverForChildren) {
  ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "runs under tests/kit/with-xvfb.sh";
  QTemporaryDir runtime;
  const auto childSees = [&] {
    const QString out = runtime.path() + "/child-env";
    QFile::remove(out);
    auto started = platform::current().processes().start(
        "/bin/sh", {"-c", "printf %s \"${DBUS_SESSION_BUS_ADDRESS-unset}\" > \"$0\"", out.toStdString()});
    EXPECT_TRUE(started.process);
    if (started.process) started.process->wait(10000);
    return lumo::testkit::readFile(out).toStdString();
  };
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");

  // A user bus in the runtime folder: the D-Bus library finds it by itself.
  {
    QLocalServer bus;
    ASSERT_TRUE(bus.listen(runtime.path() + "/bus"));
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    platform::prepareGuiEnvironment();
    EXPECT_FALSE(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"));
    EXPECT_EQ(childSees(), "unset");
  }

  // None: switched off here, and the child still gets it unset.
  qputenv("XDG_RUNTIME_DIR", (runtime.path() + "/none").toUtf8());
  platform::prepareGuiEnvironment();
  EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS").toStdString(), "disabled:");
  EXPECT_EQ(childSees(), "unset");

  // An address set by the user is theirs and the child's.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  platform::prepareGuiEnvironment();
  EXPECT_EQ(childSees(), "unix:path=/nonexistent/bus");
}

}  // namespace
