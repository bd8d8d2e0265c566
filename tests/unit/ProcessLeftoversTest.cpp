#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <chrono>
#include <thread>

#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"

// Runs under tests/kit/with-xvfb.sh: an X display is there. Each run here drops the session
// bus, which is where the D-Bus library would start one of its own (dbus-launch) and leave it
// running. This process is a subreaper, so whatever a run leaves behind becomes its child.

using lumo::testkit::ProgramRun;
using lumo::testkit::TempHome;

namespace {

// Our children: pid and command line, zombies included.
QStringList children() {
  QStringList found;
  const QString self = QString::number(getpid());
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    pid.toInt(&numeric);
    if (!numeric) continue;
    const QByteArray status = lumo::testkit::readFile("/proc/" + pid + "/status");
    if (!status.contains("\nPPid:\t" + self.toUtf8() + "\n")) continue;
    QByteArray command = lumo::testkit::readFile("/proc/" + pid + "/cmdline");
    command.replace('\0', ' ');
    found << pid + " " + QString::fromUtf8(command.trimmed());
  }
  return found;
}

void endChildren(const QStringList& left) {
  for (const QString& entry : left) {
    const pid_t pid = entry.section(' ', 0, 0).toInt();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

TEST(ProcessLeftovers, QtModesLeaveNoProcessBehindWithoutASessionBus) {
  ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "runs under tests/kit/with-xvfb.sh";
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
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
    const auto result = run.run();
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    // A daemon's second fork may still be on its way to us.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QStringList left = children();
    EXPECT_TRUE(left.isEmpty()) << left.join("; ").toStdString();
    endChildren(left);
  }
}

}  // namespace
