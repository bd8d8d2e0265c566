/*
 * Runs the real program in each of its probe modes, the same way the checks launch it, against
 * machine profiles that call for every possible answer. A profile is selected by pointing
 * LUMO_MACHINE_PROFILE at a named example or at inline JSON written into the test's temporary
 * home. Each test sets the profile, starts the probe through process_helper, and compares the exit
 * code it hands back. The variable is unset after each test, and one test runs without a profile
 * on the real display.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <QStringList>
#include <chrono>
#include <thread>

#include "app/ProcessHelper.h"
#include "platform/Processes.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/Subreaper.h"
#include "tests/kit/TempHome.h"

// Each probe mode of the real program, started the way the checks start it,
// on machines that give each answer.

namespace {

class ProbeRunTest : public ::testing::Test {
 protected:
  // Unsetting the variable keeps a profile chosen here from reaching later tests.
  void TearDown() override { qunsetenv("LUMO_MACHINE_PROFILE"); }

  // An example machine by name, or an inline profile written to the test's home.
  void useMachine(const QString& nameOrJson) {
    QString path = nameOrJson;
    // Text starting with `{` is treated as an inline JSON profile and written to `machine.json`.
    // Anything else is resolved through `machineProfile` as the name of an example machine.
    if (nameOrJson.startsWith('{')) {
      path = home_.path() + "/machine.json";
      lumo::testkit::writeFile(path, nameOrJson.toUtf8());
    } else {
      path = lumo::testkit::machineProfile(nameOrJson);
    }
    qputenv("LUMO_MACHINE_PROFILE", path.toUtf8());
  }
  std::uint32_t probe(const char* flag) {
    // Returns whatever exit code `runProbeProcess` reports for the program started with this
    // single flag.
    return process_helper::runProbeProcess(lumo::testkit::programPath().toStdString(), flag);
  }

  lumo::testkit::TempHome home_;
};

QString oneAdapter(const char* adapterFields) {
  // `%1` receives extra adapter fields, so each case differs from the base profile only in what it
  // names.
  return QString(R"({"name": "inline", "os": {"major": 10, "build": 19045}, "dxgi": {"adapters": [
      {"description": "Test GPU", "vendor_id": "10DE", "device_id": "2504", %1}]}})")
      .arg(adapterFields);
}

TEST_F(ProbeRunTest, Direct3DProbesAnswerEveryCode) {
  const struct {
    QString machine;
    const char* flag;
    std::uint32_t code;
  } cases[] = {
      {"healthy-desktop", "-cmd_qt6render_dx_hw_support", 1},
      {"d3d10-class-adapter", "-cmd_qt6render_dx_hw_support", 4},
      {"no-d3d-adapter", "-cmd_qt6render_dx_hw_support", 0},
      {oneAdapter(R"("flip_discard_swap_chain": "DXGI_ERROR_UNSUPPORTED")"), "-cmd_qt6render_dx_hw_support", 2},
      {oneAdapter(R"("flip_discard_swap_chain": "DXGI_ERROR_UNSUPPORTED", "legacy_swap_chain": "DXGI_ERROR_UNSUPPORTED")"),
       "-cmd_qt6render_dx_hw_support", 0},
      {"basic-render-only", "-cmd_qt6render_dx_hw_support", 0},
      {"basic-render-only", "-cmd_qt6render_dx_sw_support", 1},
      {"healthy-desktop", "-cmd_qt6render_dx_sw_support", 1},
      {oneAdapter(R"("feature_level": "12_1")"), "-cmd_qt6render_dx_sw_support", 0},
  };
  for (const auto& c : cases) {
    useMachine(c.machine);
    // Inline profiles are long JSON, so only their first 60 characters go into the failure
    // message.
    EXPECT_EQ(probe(c.flag), c.code) << c.flag << " on " << c.machine.left(60).toStdString();
  }
}

TEST_F(ProbeRunTest, ACrashingProbeHandsItsCodeToTheCaller) {
  const struct {
    QString machine;
    const char* flag;
    std::uint32_t code;
  } cases[] = {
      {oneAdapter(R"("crash_at": "create_device")"), "-cmd_qt6render_dx_hw_support", 0xC0000005u},
      {R"({"name": "gl-crash", "os": {"major": 6, "minor": 3, "build": 9600}, "opengl": {"crash_at": "make_current"}})",
       "-cmd_qt6render_gl_hw_support", 0xC0000005u},
      // An abort ends a Windows process with exit code 3.
      {oneAdapter(R"("crash_at": "create_swap_chain", "crash_kind": "abort")"), "-cmd_qt6render_dx_hw_support", 3u},
      {R"({"name": "gl-abort", "os": {"major": 6, "minor": 3, "build": 9600},
           "opengl": {"crash_at": "make_current", "crash_kind": "abort"}})",
       "-cmd_qt6render_gl_hw_support", 3u},
  };
  for (const auto& c : cases) {
    useMachine(c.machine);
    const std::uint32_t code = probe(c.flag);
    EXPECT_EQ(code, c.code) << c.flag;
    // The low bit is tested in addition to the exact value.
    EXPECT_EQ(code & 1u, 1u) << "both crash codes are odd numbers";
  }
}

TEST_F(ProbeRunTest, OpenGlProbesOnAProfileMachine) {
  useMachine("win81-opengl");
  EXPECT_EQ(probe("-cmd_qt6render_gl_hw_support"), 1u);
  EXPECT_EQ(probe("-cmd_qt6render_gl_sw_support"), 1u);
  useMachine(R"({"name": "gl-1.5", "os": {"major": 6, "minor": 3, "build": 9600}, "opengl": {"version": "1.5.0"}})");
  EXPECT_EQ(probe("-cmd_qt6render_gl_hw_support"), 0u);
}

TEST_F(ProbeRunTest, OnThisMachineMesaIsSoftwareOpenGL) {
  // With no profile, the probes answer for the machine the test really runs on.
  qunsetenv("LUMO_MACHINE_PROFILE");
  // The real display check needs an X display. Without one, the test stops here with a pointer to
  // the xvfb wrapper script.
  ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "runs under tests/kit/with-xvfb.sh";
  EXPECT_EQ(probe("-cmd_qt6render_gl_sw_support"), 1u);
  EXPECT_EQ(probe("-cmd_qt6render_gl_hw_support"), 0u);
  EXPECT_EQ(probe("-cmd_qt6render_dx_hw_support"), 0u) << "no Direct3D here";
  EXPECT_EQ(probe("-cmd_qt6render_dx_sw_support"), 0u);
}

TEST_F(ProbeRunTest, TheIntelProbeAnswersThroughTheShellStart) {
  const struct {
    const char* machine;
    const wchar_t* parameters;
    std::uint32_t code;
  } cases[] = {
      {"two-intel-cards", L"-check_intel_discrete_card 56A0", 1},
      {"two-intel-cards", L"-check_intel_discrete_card 9a49", 0},
      {"two-intel-cards", L"-check_intel_discrete_card 1234", 0xFFFFFFFFu},
      {"intel-vpl-missing", L"-check_intel_discrete_card 4680", 0xFFFFFFFFu},
      {"two-intel-cards", L"-check_intel_discrete_card", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    useMachine(c.machine);
    // Launched through `createNewProcess` with wide-string parameters, as the card check is
    // launched. The non-elevated start must produce a child that exits within `kChildTimeoutMs`.
    auto child = process_helper::createNewProcess(lumo::testkit::programPath().toStdWString(), c.parameters, false);
    ASSERT_TRUE(child);
    ASSERT_EQ(child->wait(process_helper::kChildTimeoutMs), platform::IChildProcess::Wait::Exited);
    // 0xFFFFFFFF is the answer for an unlisted device, a missing library, or a missing device
    // argument.
    EXPECT_EQ(child->exitCode(), c.code) << c.machine << " " << QString::fromWCharArray(c.parameters).toStdString();
  }
}

// A dispatcher call that never returns (a hung driver): the card check's
// launcher gives up after 10 s and ends the child, and nothing of it runs on.
TEST_F(ProbeRunTest, AnIntelProbeHungInTheDispatcherIsEndedAtTheTimeOut) {
  // As a subreaper, descendants orphaned when the child is ended are reparented to this process,
  // where `endLeftChildren` can find them.
  ASSERT_TRUE(lumo::testkit::becomeSubreaper());
  useMachine(R"({"name": "vpl-hang", "os": {}, "libraries": {"libvpl.dll": {"hang_at": "query_adapters",
      "adapters": [{"device_id": "56A0", "media_adapter_type": 1}]}}})");
  int exitCode = 0;
  // A return of -2, with `exitCode` set to -1, is what the launcher gives once the time limit ends
  // the child.
  EXPECT_EQ(process_helper::runOwnedProcess(lumo::testkit::programPath().toStdString(),
                                            {"-check_intel_discrete_card", "56A0"}, exitCode),
            -2);
  EXPECT_EQ(exitCode, -1);
  // The short pause lets any processes the ended child left behind become visible before the
  // count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const QStringList left = lumo::testkit::endLeftChildren();
  EXPECT_TRUE(left.isEmpty()) << left.join("; ").toStdString();
}

}  // namespace
