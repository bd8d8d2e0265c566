/*
 * Exercises the render probes directly on ProfilePlatform machines built from inline JSON
 * profiles, checking both their integer answers and the "[ov_detect]:" lines they write to stderr.
 * DebugOutputCapture redirects stderr into a temporary file for the length of each check. Direct3D
 * tests build adapter lists with adapter() and dxgi() and vary one failing step per case; crashes
 * run under gtest death tests, and a hang runs in a forked child read through a pipe. OpenGL tests
 * cover version parsing, the system check and the Qt-context probes. The last tests load bundled
 * profiles and check that the profile parser rejects bad graphics fields by path.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "detectors/Qt6RenderProbes.h"
#include "platform/host/HostPlatform.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "tests/kit/ProgramRun.h"

namespace {

// Collects what the code under test writes to the debugger output (stderr).
class DebugOutputCapture {
 public:
  // Flushes stderr first, so text already buffered goes to the real stream. It then keeps a
  // duplicate of descriptor 2 and points descriptor 2 at a temporary file, which captures output
  // written to the descriptor directly as well as through stdio.
  DebugOutputCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  // Restores stderr if text() was never called, then closes the temporary file, which the C
  // library removes on close.
  ~DebugOutputCapture() {
    restore();
    std::fclose(file_);
  }
  // Restores stderr before reading, so everything written since the capture began is in the file
  // and later output goes to the console. It reads from the start each time, so a second call
  // returns the same text.
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  // Does nothing once saved_ is -1, so the destructor after text() leaves descriptor 2 alone.
  void restore() {
    if (saved_ < 0) return;
    // Flushing before the switch makes pending stderr bytes land in the file rather than on the
    // restored stream.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// Builds an inline machine profile: machine("") gives {"name": "t", "os": {"major": 10}}, and a
// section string such as one from dxgi() is appended after a comma. A parse error fails the test
// through EXPECT, but a ProfilePlatform is still returned from whatever profile was loaded.
platform::profile::ProfilePlatform machine(const std::string& sections, const char* os = R"({"major": 10})") {
  const std::string text =
      R"({"name": "t", "os": )" + std::string(os) + (sections.empty() ? "" : ", " + sections) + "}";
  auto loaded = platform::parseMachineProfile(text, "inline.json");
  EXPECT_TRUE(loaded.ok) << loaded.error;
  return platform::profile::ProfilePlatform(std::move(loaded.profile));
}

// Splits on newlines without keeping the separators. A trailing newline adds no empty entry and
// empty text gives no lines, so "a\nb\n" yields {"a", "b"}, while "a\n\nb" keeps the empty middle
// line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// Whole-line equality, so an expected message does not match a longer line that merely contains
// it, and the double space after "[ov_detect]:" in the swap-chain messages counts.
bool hasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : lines(text)) {
    if (l == line) return true;
  }
  return false;
}

// Adapter objects are left without their closing brace, so adapter() can append more fields before
// closing them.
constexpr char kNvidia[] =
    R"({"description": "NVIDIA GeForce RTX 3060", "vendor_id": "10DE", "device_id": "2504", "feature_level": "12_1")";
// This adapter carries flags 2, which the software probe treats as its software flag.
constexpr char kBasicRender[] =
    R"({"description": "Microsoft Basic Render Driver", "vendor_id": "1414", "device_id": "8C", "flags": 2)";

// Closes an adapter object after inserting more, which must start with a comma, e.g.
// adapter(kNvidia, R"(, "context1": "E_NOINTERFACE")").
std::string adapter(const char* base, const std::string& more = "") { return base + more + "}"; }

// Wraps adapter objects into a dxgi section, with extra dxgi fields placed before the adapters
// list, so dxgi(a, R"("factory2": "missing")") gives "dxgi": {"factory2": "missing", "adapters":
// [a]}.
std::string dxgi(const std::string& adapters, const std::string& more = "") {
  return R"("dxgi": {)" + more + (more.empty() ? "" : ", ") + R"("adapters": [)" + adapters + "]}";
}

// Hardware probe answers are 1 for a flip-discard swap chain, 2 when only the legacy swap chain
// works, 4 when a shader cannot be created, and 0 otherwise. A shader failure ends the adapter
// loop, while a device failure moves on to the next adapter. The software probe answers 1 only
// when an adapter carries the software flag, and an adapter whose description matches
// kBasicRender's in any case is not accepted by the hardware probe.
TEST(Direct3DProbes, AnswerPerMachine) {
  const struct {
    const char* name;
    std::string sections;
    const char* os;
    int hardware;
    int software;
    std::vector<std::string> hardwareLines;  // each must appear as a whole line
    std::vector<std::string> absentLines;    // none of these may appear (hardware probe)
  } cases[] = {
      {"flip-discard adapter",
       dxgi(adapter(kNvidia)),
       R"({"major": 10})",
       1,
       0,
       {"[ov_detect]: dx_hw Adapter 0:NVIDIA GeForce RTX 3060 (vendor 0x10DE device 0x2504 flags 0x0)",
        "[ov_detect]:  create FlipDiscard swapchain success", "[ov_detect]: dx_hw Adapter support hardware render"},
       {"[ov_detect]: no CreateDXGIFactory2 in dxgi"}},
      {"legacy swap chain only",
       dxgi(adapter(kNvidia, R"(, "flip_discard_swap_chain": "DXGI_ERROR_UNSUPPORTED")")),
       R"({"major": 10})",
       2,
       0,
       {"[ov_detect]:  create FlipDiscard swapchain failed",
        "[ov_detect]: The requested functionality is not supported by the device or the driver. (0x887A0004)",
        "[ov_detect]:  create no FlipDiscard swapchain success"},
       {}},
      {"Direct3D 10.1 adapter refuses shader model 5.0",
       dxgi(adapter(kNvidia, R"(, "feature_level": "10_1")")),
       R"({"major": 10})",
       4,
       0,
       {"[ov_detect]: dx_hw failed to create vertex shader", "[ov_detect]: The parameter is incorrect. (0x80070057)"},
       {"[ov_detect]: dx_hw failed to create pixel shader", "[ov_detect]: dx_hw Adapter support hardware render"}},
      {"driver refuses pixel shaders: no further adapter is tried",
       dxgi(adapter(kNvidia, R"(, "pixel_shader": "E_FAIL")") + "," + adapter(kNvidia)),
       R"({"major": 10})",
       4,
       0,
       {"[ov_detect]: dx_hw failed to create pixel shader", "[ov_detect]: Unspecified error (0x80004005)"},
       {"[ov_detect]: dx_hw Adapter 1:NVIDIA GeForce RTX 3060 (vendor 0x10DE device 0x2504 flags 0x0)"}},
      {"only the Basic Render Driver, with the software flag",
       dxgi(adapter(kBasicRender)),
       R"({"major": 10})",
       0,
       1,
       {"[ov_detect]: dx_hw Adapter 0:Microsoft Basic Render Driver (vendor 0x1414 device 0x8C flags 0x2)"},
       {"[ov_detect]:  create FlipDiscard swapchain success"}},
      {"Basic Render Driver matched in any case, without the software flag",
       dxgi(adapter(R"({"description": "MICROSOFT basic render driver", "vendor_id": "1414")")),
       R"({"major": 10})",
       0,
       0,
       {},
       {"[ov_detect]:  create FlipDiscard swapchain success"}},
      {"hardware adapter and software adapter", dxgi(adapter(kNvidia) + "," + adapter(kBasicRender)),
       R"({"major": 10})", 1, 1, {}, {}},
      {"no adapters", dxgi(""), R"({"major": 10})", 0, 0, {}, {}},
      {"first device fails, the next adapter passes",
       dxgi(adapter(kNvidia, R"(, "create_device": "DXGI_ERROR_DEVICE_REMOVED")") + "," + adapter(kNvidia)),
       R"({"major": 10})",
       1,
       0,
       {"[ov_detect]: dx_hw failed to create D3D11 device and context",
        "[ov_detect]: dx_hw Adapter 1:NVIDIA GeForce RTX 3060 (vendor 0x10DE device 0x2504 flags 0x0)"},
       {}},
      {"no ID3D11DeviceContext1",
       dxgi(adapter(kNvidia, R"(, "context1": "E_NOINTERFACE")")),
       R"({"major": 10})",
       0,
       0,
       {"[ov_detect]: dx_hw failed to query interface ID3D11DeviceContext1",
        "[ov_detect]: No such interface supported (0x80004002)"},
       {}},
      {"no swap chain at all",
       dxgi(adapter(kNvidia, R"(, "flip_discard_swap_chain": "E_FAIL", "legacy_swap_chain": "0x887A0020")")),
       R"({"major": 10})",
       0,
       0,
       {"[ov_detect]:  failed to create swapchain", "[ov_detect]: dx_hw failed to create swapchain"},
       {"[ov_detect]: dx_hw failed to create vertex shader"}},
      {"no CreateDXGIFactory2: factory 1, legacy swap chain",
       dxgi(adapter(kNvidia), R"("factory2": "missing")"),
       R"({"major": 10})",
       2,
       0,
       {"[ov_detect]: no CreateDXGIFactory2 in dxgi", "[ov_detect]:  create no FlipDiscard swapchain success"},
       {"[ov_detect]:  create FlipDiscard swapchain failed"}},
      {"CreateDXGIFactory2 fails: factory 1",
       dxgi(adapter(kNvidia), R"("factory2": "0x887A0004")"),
       R"({"major": 10})",
       2,
       0,
       {"[ov_detect]:  failed to create DXGI factory2",
        "[ov_detect]: The requested functionality is not supported by the device or the driver. (0x887A0004)"},
       {}},
      {"Windows 7 does not try factory 2", dxgi(adapter(kNvidia)), R"({"major": 6, "minor": 1, "build": 7601})", 2,
       0,
       {"[ov_detect]:  create no FlipDiscard swapchain success"},
       {"[ov_detect]: no CreateDXGIFactory2 in dxgi"}},
      {"no factory at all",
       dxgi(adapter(kNvidia), R"("factory2": "missing", "factory1": "E_FAIL")"),
       R"({"major": 10})",
       0,
       0,
       {"[ov_detect]:  failed to create DXGI factory1", "[ov_detect]: Unspecified error (0x80004005)",
        "[ov_detect]: dx_hw failed to create DXGI factory"},
       {"[ov_detect]: dx_hw Adapter 0:NVIDIA GeForce RTX 3060 (vendor 0x10DE device 0x2504 flags 0x0)"}},
      {"no dxgi library", dxgi(adapter(kNvidia), R"("library": false)"), R"({"major": 10})", 0, 0,
       {"[ov_detect]: The specified module could not be found. (0x8007007E)"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = machine(c.sections, c.os);
    DebugOutputCapture hardwareOutput;
    // Each capture is read with text() before the next one is created; text() restores stderr, so
    // the software capture saves the real stderr rather than the hardware capture's file.
    EXPECT_EQ(render_probe::runDirect3DHardwareProbe(m), c.hardware);
    const std::string hardwareText = hardwareOutput.text();
    for (const std::string& line : c.hardwareLines)
      EXPECT_TRUE(hasLine(hardwareText, line)) << line << "\n" << hardwareText;
    for (const std::string& line : c.absentLines)
      EXPECT_FALSE(hasLine(hardwareText, line)) << line << "\n" << hardwareText;
    DebugOutputCapture softwareOutput;
    EXPECT_EQ(render_probe::runDirect3DSoftwareProbe(m), c.software);
    // Read only to restore stderr; the software probe's output is not checked here.
    softwareOutput.text();
  }
}

// The software probe logs and skips the adapter without the flag, accepts the flagged one, and
// writes only dx_sw lines.
TEST(Direct3DProbes, SoftwareProbeSkipsAdaptersWithoutTheSoftwareFlag) {
  auto m = machine(dxgi(adapter(kNvidia) + "," + adapter(kBasicRender)));
  DebugOutputCapture output;
  EXPECT_EQ(render_probe::runDirect3DSoftwareProbe(m), 1);
  const std::string text = output.text();
  EXPECT_TRUE(
      hasLine(text, "[ov_detect]: dx_sw Adapter 0:NVIDIA GeForce RTX 3060 (vendor 0x10DE device 0x2504 flags 0x0)"));
  EXPECT_TRUE(hasLine(text, "[ov_detect]: dx_sw adapter not support software render"));
  EXPECT_TRUE(hasLine(text, "[ov_detect]: dx_sw Adapter support software render"));
  EXPECT_EQ(text.find("dx_hw"), std::string::npos) << text;
}

// A 300-character description comes out as 127 characters, the length that fits Windows'
// 128-character adapter description with its terminator; unset vendor, device and flags print as
// 0x0.
TEST(Direct3DProbes, AdapterDescriptionKeepsWindowsLength) {
  const std::string longName(300, 'A');
  auto m = machine(dxgi(R"({"description": ")" + longName + R"(", "feature_level": "9_3"})"));
  DebugOutputCapture output;
  render_probe::runDirect3DHardwareProbe(m);
  EXPECT_TRUE(hasLine(output.text(), "[ov_detect]: dx_hw Adapter 0:" + std::string(127, 'A') +
                                         " (vendor 0x0 device 0x0 flags 0x0)"));
}

// On the host platform there is no dxgi: factory 2 is reported missing, factory 1 fails, and the
// hardware probe answers 0.
TEST(Direct3DProbes, HostHasNoDxgi) {
  platform::host::HostPlatform host;
  DebugOutputCapture output;
  EXPECT_EQ(render_probe::runDirect3DHardwareProbe(host), 0);
  const std::string text = output.text();
  EXPECT_TRUE(hasLine(text, "[ov_detect]: no CreateDXGIFactory2 in dxgi")) << text;
  EXPECT_TRUE(hasLine(text, "[ov_detect]:  failed to create DXGI factory1")) << text;
  EXPECT_TRUE(hasLine(text, "[ov_detect]: dx_hw failed to create DXGI factory")) << text;
}

// swapChainTest refuses to run without a factory and a device, logging one message and returning
// 0.
TEST(Direct3DProbes, SwapChainTestWithoutFactoryOrDevice) {
  auto m = machine("");
  DebugOutputCapture output;
  EXPECT_EQ(render_probe::swapChainTest(m.dxgi(), nullptr, nullptr, true), 0);
  EXPECT_TRUE(hasLine(output.text(), "[ov_detect]:  dxgiFactory|dev nullptr for swapchain"));
}

TEST(Direct3DProbesDeathTest, CrashAtAStepKillsTheProbeProcess) {
  // The threadsafe style runs each death statement in a freshly started copy of the test binary,
  // so each probe runs in a process that can die on its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // crash_at on an adapter kills the probe with a real SIGSEGV at the named step, after printing a
  // message that EXPECT_EXIT matches against stderr.
  auto m = machine(dxgi(adapter(kNvidia, R"(, "crash_at": "create_device")")));
  EXPECT_EXIT(render_probe::runDirect3DHardwareProbe(m), testing::KilledBySignal(SIGSEGV),
              "simulated driver crash at create_device");
  // crash_at on the dxgi section itself targets factory steps, so the software probe dies before
  // any adapter is seen; crash_kind abort changes the signal to SIGABRT.
  auto factory = machine(dxgi("", R"("crash_at": "create_factory2")"));
  EXPECT_EXIT(render_probe::runDirect3DSoftwareProbe(factory), testing::KilledBySignal(SIGSEGV), "create_factory2");
  auto aborting = machine(dxgi(adapter(kNvidia, R"(, "crash_at": "create_pixel_shader", "crash_kind": "abort")")));
  EXPECT_EXIT(render_probe::runDirect3DHardwareProbe(aborting), testing::KilledBySignal(SIGABRT),
              "simulated driver abort at create_pixel_shader");
}

// hang_at blocks the probe at the named step. The probe runs in a forked child whose stderr is a
// pipe, and the parent reads until the hang message appears.
TEST(Direct3DProbes, HangAtAStepBlocksTheProbe) {
  auto m = machine(dxgi(adapter(kNvidia, R"(, "hang_at": "create_swap_chain")")));
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // Flushing every stdio stream before fork keeps buffered output from being written twice, once
  // by each process.
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    dup2(pipeEnds[1], STDERR_FILENO);
    close(pipeEnds[0]);
    // _exit leaves the child without running the parent's exit handlers or test teardown; it is
    // reached only if the probe returns.
    _exit(render_probe::runDirect3DHardwareProbe(m) + 100);
  }
  // The parent closes its write end, so read returns end-of-file if the child exits instead of
  // blocking forever.
  close(pipeEnds[1]);
  std::string written;
  char buffer[512];
  ssize_t n = 0;
  // Stops reading as soon as the hang message is in, because a hanging child never closes the
  // pipe.
  while (written.find("simulated driver hang at create_swap_chain") == std::string::npos &&
         (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    written.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  EXPECT_NE(written.find("[ov_detect]: dx_hw Adapter 0:NVIDIA GeForce RTX 3060"), std::string::npos) << written;
  EXPECT_NE(written.find("simulated driver hang at create_swap_chain"), std::string::npos) << written;
  int status = 0;
  // WNOHANG returns 0 while the child has not exited, which proves the probe is still blocked; the
  // child is then killed and reaped.
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the probe must still be blocked";
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
}

// Takes the digits before the first dot: "4.6.0 NVIDIA 551.23" gives 4, "10.2" gives 10 and a bare
// "4" gives 4. Text that does not start with a digit, including "", ".5" and "OpenGL ES 3.2",
// gives 0.
TEST(OpenGlVersion, MajorNumberBeforeTheFirstDot) {
  const struct {
    const char* text;
    int major;
  } cases[] = {{"4.6.0 NVIDIA 551.23", 4}, {"1.5.0", 1}, {"1.1.0", 1}, {"10.2", 10}, {"4", 4},
               {"OpenGL ES 3.2", 0},       {"", 0},      {".5", 0}};
  for (const auto& c : cases) EXPECT_EQ(render_probe::openGlMajorVersion(c.text), c.major) << c.text;
}

TEST(SystemOpenGlCheck, StepsAndTheirMessages) {
  const struct {
    const char* name;
    std::string opengl;
    bool passes;
    const char* line;  // expected last message, or nullptr for none
  } cases[] = {
      {"OpenGL 4.6 with every function", R"({"version": "4.6.0 NVIDIA 551.23"})", true, nullptr},
      {"library missing", R"({"library": false, "version": "4.6.0"})", false,
       "[ov_detect]: gl_hw load opengl32.dll failed!"},
      {"context functions missing", R"({"context_functions": false, "version": "4.6.0"})", false,
       "[ov_detect]: gl_hw get opengl32 context api failed!"},
      {"glGetString missing", R"({"get_string": false, "version": "4.6.0"})", false,
       "[ov_detect]: gl_hw get glGetString api failed!"},
      {"no current context: null version, no message", R"({"make_current": false, "version": "4.6.0"})", false,
       nullptr},
      {"version 1.5.0", R"({"version": "1.5.0"})", false, "[ov_detect]: gl_hw opengl version < 2.0 for qt6!"},
      {"generic 1.1 by default", "{}", false, "[ov_detect]: gl_hw opengl version < 2.0 for qt6!"},
      {"wglGetProcAddress missing", R"({"version": "4.6.0", "get_proc_address": false})", false,
       "[ov_detect]: gl_hw get wglGetProcAddress nullptr!"},
      {"a function only with the EXT suffix", R"({"version": "2.1.0", "functions": {"glGenRenderbuffers": "EXT"}})",
       true, nullptr},
      {"a function only with the NV suffix", R"({"version": "3.0", "functions": {"glBindBuffer": "NV"}})", true,
       nullptr},
      {"a function only as a library export", R"({"version": "3.0", "functions": {"glGenBuffers": "export"}})", true,
       nullptr},
      {"a function under no form", R"({"version": "4.6.0", "functions": {"glBindRenderbuffer": "missing"}})", false,
       "[ov_detect]: gl_hw check opengl apis not support!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = machine(R"("opengl": )" + c.opengl);
    DebugOutputCapture output;
    // Takes only the OpenGL part of the machine, not the whole platform.
    EXPECT_EQ(render_probe::systemOpenGlCheck(m.openGl()), c.passes);
    const std::vector<std::string> written = lines(output.text());
    if (c.line) {
      ASSERT_FALSE(written.empty());
      EXPECT_EQ(written.back(), c.line);
    } else {
      EXPECT_TRUE(written.empty()) << written.front();
    }
  }
}

// In these cases hardware answers 1 only with version 2.0 or later, threaded OpenGL, a Qt hardware
// context, a function table and glGen* calls that do not fault, while the software probe answers 1
// whenever a Qt software context can be made.
TEST(OpenGlProbes, HardwareAndSoftwareAnswers) {
  const struct {
    const char* name;
    std::string opengl;
    int hardware;
    int software;  // -1: not run (the profile would crash it)
    const char* hardwareLine;  // last message of the hardware probe
  } cases[] = {
      {"OpenGL 4.6 driver", R"({"version": "4.6.0 NVIDIA 551.23"})", 1, 1,
       "[ov_detect]: gl_hw support hardware render"},
      {"no threaded OpenGL", R"({"version": "4.6.0", "threaded_opengl": false})", 0, 1,
       "[ov_detect]: gl_hw qt inner check not support"},
      {"version 1.5.0: no Qt context is tried", R"({"version": "1.5.0", "crash_at": "create_context"})", 0, -1,
       "[ov_detect]: gl_hw check opengl apis not support"},
      {"Qt hardware context fails", R"({"version": "4.6.0", "qt_hardware_context": false})", 0, 1,
       "[ov_detect]: gl_hw failed to create context"},
      {"no function table", R"({"version": "4.6.0", "function_table": false})", 0, 1,
       "[ov_detect]: gl_hw test qt opengl apis invalid!"},
      {"glGen* faults under the guard", R"({"version": "4.6.0", "gen_calls_fault": true})", 0, 1,
       "[ov_detect]: gl_hw test qt opengl apis invalid!"},
      {"no software context", R"({"version": "1.1.0", "qt_software_context": false})", 0, 0,
       "[ov_detect]: gl_hw check opengl apis not support"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = machine(R"("opengl": )" + c.opengl);
    DebugOutputCapture hardwareOutput;
    EXPECT_EQ(render_probe::openGlHardwareProbe(m), c.hardware);
    // back() needs non-empty output, and every case expects a final message.
    EXPECT_EQ(lines(hardwareOutput.text()).back(), c.hardwareLine);
    // The 1.5.0 profile would crash at context creation, so its hardware probe returning 0 without
    // dying shows that the probe stopped before creating a context.
    if (c.software < 0) continue;
    DebugOutputCapture softwareOutput;
    EXPECT_EQ(render_probe::openGlSoftwareProbe(m), c.software);
    EXPECT_EQ(lines(softwareOutput.text()).back(), c.software ? "[ov_detect]: gl_sw support software render"
                                                              : "[ov_detect]: gl_sw failed to create context");
  }
}

// The run variants end the Qt event loop with the probe's answer as its return value.
// singleShot(0) queues the call so it runs once exec has started the loop, and the second exec
// starts a new loop after the first has ended.
TEST(OpenGlProbes, EndTheEventLoopWithTheirAnswer) {
  auto works = machine(R"("opengl": {"version": "4.6.0"})");
  auto fails = machine(R"("opengl": {"qt_software_context": false})");
  DebugOutputCapture output;
  QTimer::singleShot(0, [&] { render_probe::runOpenGlHardwareProbe(works); });
  EXPECT_EQ(QCoreApplication::exec(), 1);
  QTimer::singleShot(0, [&] { render_probe::runOpenGlSoftwareProbe(fails); });
  EXPECT_EQ(QCoreApplication::exec(), 0);
}

// The bundled profiles must give these four answers; one capture silences the output of all the
// probes and restores stderr when it goes out of scope.
TEST(RenderProbeMachines, BundledProfilesAnswerAsDescribed) {
  const struct {
    const char* profile;
    int dxHardware;
    int dxSoftware;
    int glHardware;
    int glSoftware;
  } cases[] = {
      {"healthy-desktop", 1, 1, 1, 1},
      {"d3d10-class-adapter", 4, 1, 1, 1},
      {"basic-render-only", 0, 1, 0, 1},
      {"no-d3d-adapter", 0, 0, 0, 1},
      {"win81-opengl", 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    auto loaded = platform::loadMachineProfile(lumo::testkit::machineProfile(c.profile).toStdString());
    ASSERT_TRUE(loaded.ok) << loaded.error;
    platform::profile::ProfilePlatform m(std::move(loaded.profile));
    DebugOutputCapture quiet;
    EXPECT_EQ(render_probe::runDirect3DHardwareProbe(m), c.dxHardware);
    EXPECT_EQ(render_probe::runDirect3DSoftwareProbe(m), c.dxSoftware);
    EXPECT_EQ(render_probe::openGlHardwareProbe(m), c.glHardware);
    EXPECT_EQ(render_probe::openGlSoftwareProbe(m), c.glSoftware);
  }
}

// Each bad field must fail the parse with an error naming the file and the JSON path of the field,
// such as /dxgi/adapters/0/vendor_id for the non-hexadecimal "10GE".
TEST(GraphicsProfileSections, RefuseBadFieldsNamingThem) {
  const struct {
    std::string sections;
    const char* expected;
  } cases[] = {
      {R"("dxgi": {"factory2": "maybe"})", "field /dxgi/factory2: must be"},
      {R"("dxgi": {"factory1": "0x00000001"})", "field /dxgi/factory1: must be"},
      {R"("dxgi": {"crash_at": "explode"})", "field /dxgi/crash_at: must be one of"},
      {R"("dxgi": {"adapters": [{"vendor_id": "10DE"}]})", "field /dxgi/adapters/0/description: is required"},
      {R"("dxgi": {"adapters": [{"description": "x", "vendor_id": "10GE"}]})",
       "field /dxgi/adapters/0/vendor_id: must be hexadecimal"},
      {R"("dxgi": {"adapters": [{"description": "x", "feature_level": "11"}]})",
       "field /dxgi/adapters/0/feature_level: must be a feature level"},
      {R"("dxgi": {"adapters": [{"description": "x", "umd_version": "31.0.15"}]})",
       "field /dxgi/adapters/0/umd_version: must be four numbers"},
      {R"("dxgi": {"adapters": [{"description": "x", "create_device": "nope"}]})",
       "field /dxgi/adapters/0/create_device: must be"},
      {R"("dxgi": {"adapters": [{"description": "x", "crash_at": "create_factory2"}]})",
       "field /dxgi/adapters/0/crash_at: must be one of"},
      {R"("dxgi": {"adapters": [{"description": "x", "gpu": 1}]})", "field /dxgi/adapters/0/gpu: is not a known field"},
      {R"("opengl": {"functions": {"glGenBuffers": "FOO"}})", "field /opengl/functions/glGenBuffers: must be one of"},
      {R"("opengl": {"crash_at": "later"})", "field /opengl/crash_at: must be one of"},
      {R"("opengl": {"hang_at": "create_device"})", "field /opengl/hang_at: must be one of"},
      {R"("dxgi": {"adapters": [{"description": "x", "hang_at": "enum_adapters"}]})",
       "field /dxgi/adapters/0/hang_at: must be one of"},
      {R"("opengl": {"version": 4.6})", "field /opengl/version: must be a string"},
      {R"("opengl": {"qt_context": true})", "field /opengl/qt_context: is not a known field"},
  };
  for (const auto& c : cases) {
    // An empty os object is accepted, so the error can only come from the section under test.
    const auto loaded =
        platform::parseMachineProfile(R"({"name": "m", "os": {}, )" + c.sections + "}", "bad.json");
    EXPECT_FALSE(loaded.ok) << c.sections;
    EXPECT_NE(loaded.error.find(std::string("machine profile bad.json: ") + c.expected), std::string::npos)
        << loaded.error;
  }
}

// vendor_id accepts a 0x prefix and lower case, and device_id without a prefix is still read as
// hexadecimal. umd_version packs its four numbers into 16-bit fields, most significant first:
// 31.0.15.5123 gives 31<<48 | 0<<32 | 15<<16 | 5123.
TEST(GraphicsProfileSections, ReadsAdapterFields) {
  const auto loaded = platform::parseMachineProfile(R"({"name": "m", "os": {}, "dxgi": {"adapters": [
      {"description": "GPU", "vendor_id": "0x10de", "device_id": "2504", "luid_high": -1,
       "umd_version": "31.0.15.5123", "create_device": "DXGI_ERROR_UNSUPPORTED"}]}})",
                                                    "m.json");
  ASSERT_TRUE(loaded.ok) << loaded.error;
  const auto& a = loaded.profile.dxgi.adapters.at(0);
  EXPECT_EQ(a.desc.vendorId, 0x10DEu);
  EXPECT_EQ(a.desc.deviceId, 0x2504u);
  EXPECT_EQ(a.desc.luidHigh, -1);
  EXPECT_EQ(a.userModeDriverVersion, (31ull << 48) | (0ull << 32) | (15ull << 16) | 5123ull);
  EXPECT_EQ(a.createDevice, platform::hresult::kDxgiUnsupported);
  // A profile with no feature_level reads as 12_1.
  EXPECT_EQ(a.featureLevel, platform::FeatureLevel::Level12_1);
}

}  // namespace
