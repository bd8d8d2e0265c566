#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "detectors/LumoEngine.h"
#include "platform/EngineApi.h"
#include "platform/Libraries.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/host/HostPlatform.h"
#include "platform/profile/ProfileLoader.h"
#include "platform/profile/ProfilePlatform.h"
#include "system_wrappers/TraceLog.h"
#include "tests/kit/HostAppStarts.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/TempHome.h"
#include "tests/kit/TraceEnvironment.h"

// The engine's four call sequences through the real loader against the
// testbed's stand-in engine, on machines that make each step fail in turn;
// the application-folder loader of both backends; the host application's
// stand-in.

namespace {

using lumo::testkit::TempHome;
using lumo_engine::Outcome;
using nlohmann::json;

// --- trace capture ----------------------------------------------------------

std::mutex g_linesMutex;
std::vector<std::string> g_warnings;

void captureLine(std::uint32_t level, const char* module, const char* text, std::size_t length) {
  if (!module || level != kTraceWarning) return;
  std::lock_guard<std::mutex> lock(g_linesMutex);
  g_warnings.emplace_back(text, length);
}

std::vector<std::string> takeWarnings() {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  return std::exchange(g_warnings, {});
}

[[maybe_unused]] testing::Environment* const g_traceEnvironment =
    testing::AddGlobalTestEnvironment(new lumo::testkit::TraceEnvironment("LumoEngineTest", captureLine));

// --- machines -------------------------------------------------------------------

// A machine with the given sections. The stand-in engine reads the profile
// named by LUMO_MACHINE_PROFILE itself, as it does inside the program.
class EngineMachine {
 public:
  explicit EngineMachine(json sections) {
    sections["name"] = "engine-test";
    sections["os"] = json::object();
    const QString file = home_.folder("machine.json");
    lumo::testkit::writeFile(file, QByteArray::fromStdString(sections.dump(2)));
    use(file);
  }
  // One of the example machines.
  explicit EngineMachine(const char* example) { use(lumo::testkit::machineProfile(example)); }
  ~EngineMachine() { qunsetenv("LUMO_MACHINE_PROFILE"); }

  platform::Platform& platform() { return *platform_; }

 private:
  void use(const QString& file) {
    platform::current();  // the process-wide backend stays the host's
    qputenv("LUMO_MACHINE_PROFILE", file.toUtf8());
    platform::ProfileLoadResult loaded = platform::loadMachineProfile(file.toStdString());
    if (!loaded.ok) throw std::runtime_error(loaded.error);
    platform_ = std::make_unique<platform::profile::ProfilePlatform>(std::move(loaded.profile));
  }

  TempHome home_;
  std::unique_ptr<platform::Platform> platform_;
};

// --- answers as text --------------------------------------------------------------

std::string describe(const lumo_engine::Status& s) {
  switch (s.outcome) {
    case Outcome::Ok:
      return "ok";
    case Outcome::LibraryMissing:
      return "library-missing " + s.what + " " + std::to_string(s.systemError);
    case Outcome::EntryMissing:
      return "entry-missing " + s.what;
    case Outcome::NullObject:
      return "null " + s.what;
    case Outcome::Failed:
      return "failed " + s.what + " " + std::to_string(s.value);
  }
  return "?";
}

std::string describe(const lumo_engine::HardwareDevices& a) {
  if (!a.status.ok()) return describe(a.status);
  return "ok init:" + std::to_string(a.initResult) + " devices:" + std::to_string(a.devices) +
         (lumo_engine::hardwareUnusable(a.devices) ? " unusable" : "");
}

std::string describe(const lumo_engine::RenderGpu& a) {
  if (!a.status.ok()) return describe(a.status);
  return "ok " + a.adapterName + " " + lumo_engine::idText(a.vendorId) + ":" + lumo_engine::idText(a.deviceId);
}

std::string describe(const lumo_engine::OpenGlLevel& a) {
  if (!a.status.ok()) return describe(a.status);
  return a.supportsOpenGL33 ? "ok 3.3" : "ok below 3.3";
}

// --- the four call sequences ------------------------------------------------------

struct EngineCase {
  const char* name;
  json sections;  // of the machine profile
  std::string hardware;
  std::string cbr;  // for the adapter 10DE:2504
  std::string renderGpu;
  std::string openGl;
};

json withEngine(json engine) { return {{"engine", std::move(engine)}}; }
json withLibrary(const char* name, json entry) { return {{"libraries", {{name, std::move(entry)}}}}; }
json missing(const char* function) { return {{"functions", {{function, false}}}}; }

const json kRenderGpu = {{"name", "NVIDIA GeForce RTX 3060"}, {"vendor_id", "10DE"}, {"device_id", "2504"}};
const std::string kRenderGpuText = "ok NVIDIA GeForce RTX 3060 10de:2504";

std::vector<EngineCase> engineCases() {
  const json dxgiAdapter = {{"description", "Microsoft Basic Render Driver"}, {"vendor_id", "1414"},
                            {"device_id", "8C"}, {"flags", 2}};
  json cbrPerAdapter = withEngine({{"render_gpu", kRenderGpu},
                                   {"cbr", {{"result", 5},
                                            {"adapters", {{{"vendor_id", "8086"}, {"device_id", "2504"}, {"result", 0}},
                                                          {{"vendor_id", "0x10de"}, {"device_id", "2504"}, {"result", -2}}}}}}});
  json coreElsewhere = withEngine({{"render_gpu", kRenderGpu}});
  coreElsewhere["libraries"] = {{"ravudurizedez_core.dll", {{"path", "no-such-core.so"}}}};
  json longName = withEngine({{"render_gpu", {{"name", std::string(200, 'x')}, {"vendor_id", "1"}, {"device_id", "ABCDE"}}}});

  return {
      {"healthy", withEngine({{"render_gpu", kRenderGpu}}), "ok init:0 devices:0", "ok", kRenderGpuText, "ok 3.3"},
      {"render_adapter_from_dxgi", {{"dxgi", {{"adapters", {dxgiAdapter}}}}}, "ok init:0 devices:0", "ok",
       "ok Microsoft Basic Render Driver 1414:008c", "ok 3.3"},
      {"no_adapter_to_render_on", json::object(), "ok init:0 devices:0", "ok", "failed getRenderGpuInfo -1", "ok 3.3"},
      {"adapter_name_cut_to_the_record", longName, "ok init:0 devices:0", "ok",
       "ok " + std::string(127, 'x') + " 0001:abcde", "ok 3.3"},

      {"engine_absent", withLibrary("ravudurizedez.dll", {{"present", false}}),
       "library-missing ravudurizedez.dll 126", "library-missing ravudurizedez.dll 126",
       "library-missing ravudurizedez.dll 126", "library-missing ravudurizedez.dll 126"},
      {"engine_bad_image", withLibrary("ravudurizedez.dll", {{"present", false}, {"error_code", 193}}),
       "library-missing ravudurizedez.dll 193", "library-missing ravudurizedez.dll 193",
       "library-missing ravudurizedez.dll 193", "library-missing ravudurizedez.dll 193"},
      {"core_absent_keeps_the_engine_from_loading", withLibrary("ravudurizedez_core.dll", {{"present", false}}),
       "library-missing ravudurizedez.dll 126", "library-missing ravudurizedez.dll 126",
       "library-missing ravudurizedez.dll 126", "library-missing ravudurizedez.dll 126"},
      {"core_file_not_found", coreElsewhere, "ok init:0 devices:0", "ok", kRenderGpuText,
       "library-missing ravudurizedez_core.dll 126"},

      {"no_lumosdkInit", withLibrary("ravudurizedez.dll", missing("lumosdkInit")), "entry-missing lumosdkInit", "ok",
       "failed getRenderGpuInfo -1", "ok 3.3"},
      {"no_checkHWDevices", withLibrary("ravudurizedez.dll", missing("checkHWDevices")),
       "entry-missing checkHWDevices", "ok", "failed getRenderGpuInfo -1", "ok 3.3"},
      {"no_getLumoUtils", withLibrary("ravudurizedez.dll", missing("getLumoUtils")), "ok init:0 devices:0",
       "entry-missing getLumoUtils", "failed getRenderGpuInfo -1", "ok 3.3"},
      {"no_getLumoCreateHelper", withLibrary("ravudurizedez.dll", missing("getLumoCreateHelper")),
       "ok init:0 devices:0", "ok", "entry-missing getLumoCreateHelper", "entry-missing getLumoCreateHelper"},
      {"no_getLumoCommonUtils", withLibrary("ravudurizedez_core.dll", missing("getLumoCommonUtils")),
       "ok init:0 devices:0", "ok", "failed getRenderGpuInfo -1", "entry-missing getLumoCommonUtils"},

      {"null_utils", withEngine({{"lumo_utils", false}}), "ok init:0 devices:0", "null getLumoUtils",
       "failed getRenderGpuInfo -1", "ok 3.3"},
      {"null_create_helper", withEngine({{"create_helper", false}}), "ok init:0 devices:0", "ok",
       "null getLumoCreateHelper", "null getLumoCreateHelper"},
      {"null_editor", withEngine({{"editor", false}}), "ok init:0 devices:0", "ok", "null createEditor",
       "null createEditor"},
      {"null_info_getter", withEngine({{"info_getter", false}}), "ok init:0 devices:0", "ok",
       "null getEditorInfoGetter", "ok 3.3"},
      {"null_common_utils", withEngine({{"common_utils", false}, {"render_gpu", kRenderGpu}}), "ok init:0 devices:0",
       "ok", kRenderGpuText, "null getLumoCommonUtils"},

      {"init_fails", withEngine({{"lumosdk_init", -3}}), "failed lumosdkInit -3", "ok", "failed getRenderGpuInfo -1",
       "ok 3.3"},
      {"init_positive_and_hardware_unusable", withEngine({{"lumosdk_init", 2}, {"check_hw_devices", 0x1F}}),
       "ok init:2 devices:31 unusable", "ok", "failed getRenderGpuInfo -1", "ok 3.3"},
      {"some_hardware_failure_bits", withEngine({{"check_hw_devices", 0x17}}), "ok init:0 devices:23", "ok",
       "failed getRenderGpuInfo -1", "ok 3.3"},
      {"cbr_unsupported_everywhere", withEngine({{"cbr", {{"result", 1}}}}), "ok init:0 devices:0",
       "failed checkCbrSupport 1", "failed getRenderGpuInfo -1", "ok 3.3"},
      {"cbr_per_adapter", cbrPerAdapter, "ok init:0 devices:0", "failed checkCbrSupport -2", kRenderGpuText, "ok 3.3"},
      // The OpenGL level does not initialise the editor.
      {"editor_init_fails", withEngine({{"editor_init", 1}, {"render_gpu", kRenderGpu}}), "ok init:0 devices:0", "ok",
       "failed init 1", "ok 3.3"},
      {"render_gpu_fails", withEngine({{"render_gpu", {{"result", -5}, {"name", "x"}}}}), "ok init:0 devices:0", "ok",
       "failed getRenderGpuInfo -5", "ok 3.3"},
      {"below_opengl_33", withEngine({{"opengl33", false}}), "ok init:0 devices:0", "ok",
       "failed getRenderGpuInfo -1", "ok below 3.3"},
  };
}

// Every failure leaves a warning naming what failed; a success leaves none.
void expectLogged(const lumo_engine::Status& status, const std::vector<std::string>& warnings, const char* sequence) {
  if (status.ok()) {
    EXPECT_TRUE(warnings.empty()) << sequence << ": " << warnings.front();
    return;
  }
  ASSERT_EQ(warnings.size(), 1u) << sequence;
  EXPECT_NE(warnings.front().find(status.what), std::string::npos) << sequence << ": " << warnings.front();
  EXPECT_EQ(warnings.front().rfind("(LumoEngine.cpp:", 0), 0u) << warnings.front();
}

TEST(LumoEngine, CallSequencesOnEachMachine) {
  for (const EngineCase& c : engineCases()) {
    SCOPED_TRACE(c.name);
    EngineMachine machine(c.sections);
    takeWarnings();

    const auto hardware = lumo_engine::checkHardwareDevices(machine.platform());
    EXPECT_EQ(describe(hardware), c.hardware);
    expectLogged(hardware.status, takeWarnings(), "hardware");

    const auto cbr = lumo_engine::checkCbrSupport(machine.platform(), 0x10DE, 0x2504);
    EXPECT_EQ(describe(cbr.status), c.cbr);
    expectLogged(cbr.status, takeWarnings(), "cbr");

    const auto gpu = lumo_engine::queryRenderGpu(machine.platform());
    EXPECT_EQ(describe(gpu), c.renderGpu);
    expectLogged(gpu.status, takeWarnings(), "render gpu");

    const auto openGl = lumo_engine::checkOpenGlLevel(machine.platform());
    EXPECT_EQ(describe(openGl), c.openGl);
    expectLogged(openGl.status, takeWarnings(), "opengl");
  }
}

// The example machines' engines, asked as the program asks: CBR on the adapter the engine renders on.
TEST(LumoEngine, ExampleMachines) {
  const struct {
    const char* machine;
    std::string hardware, renderGpu, cbr, openGl;
  } cases[] = {
      {"healthy-desktop", "ok init:0 devices:0", "ok NVIDIA GeForce RTX 3060 10de:2504", "ok", "ok 3.3"},
      {"hybrid-notebook", "ok init:0 devices:0", "ok NVIDIA GeForce RTX 3050 Laptop GPU 10de:25a2", "ok", "ok 3.3"},
      {"basic-render-only", "ok init:0 devices:15 unusable", "ok Microsoft Basic Render Driver 1414:008c",
       "failed checkCbrSupport 1", "ok below 3.3"},
      {"no-d3d-adapter", "ok init:0 devices:15 unusable", "failed getRenderGpuInfo -1", "failed checkCbrSupport 1",
       "ok below 3.3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    EngineMachine machine(c.machine);
    EXPECT_EQ(describe(lumo_engine::checkHardwareDevices(machine.platform())), c.hardware);
    const auto gpu = lumo_engine::queryRenderGpu(machine.platform());
    EXPECT_EQ(describe(gpu), c.renderGpu);
    EXPECT_EQ(describe(lumo_engine::checkCbrSupport(machine.platform(), gpu.vendorId, gpu.deviceId).status), c.cbr);
    EXPECT_EQ(describe(lumo_engine::checkOpenGlLevel(machine.platform())), c.openGl);
  }
  takeWarnings();
}

TEST(LumoEngine, IdTextIsLowerCaseHexOfAtLeastFourDigits) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x10DE, "10de"}, {0x8C, "008c"}, {0, "0000"}, {0x1002, "1002"}, {0x12345, "12345"}, {0xFFFFFFFF, "ffffffff"}};
  for (const auto& [id, text] : cases) EXPECT_EQ(lumo_engine::idText(id), text);
}

// --- the application-folder loader --------------------------------------------------

TEST(ApplicationLibraries, FileNamesFollowThePlatformsNaming) {
  const std::pair<const char*, const char*> good[] = {
      {"ravudurizedez.dll", "libravudurizedez.so"},
      {"RavuDurizedez_Core.DLL", "libravudurizedez_core.so"},
      {"engine", "libengine.so"},
      {"a.b.dll", "liba.b.so"},
  };
  for (const auto& [name, file] : good) {
    std::string why;
    EXPECT_EQ(platform::applicationLibraryFileName(name, why), file);
  }
}

// Whatever text reaches the loader, it opens nothing outside the application folder.
TEST(ApplicationLibraries, BothBackendsRefuseNamesThatAreNotPlainFileNames) {
  const std::string unsafe[] = {
      "",
      "../ravudurizedez.dll",
      "..",
      "x..dll",
      "sub/ravudurizedez.dll",
      "sub\\ravudurizedez.dll",
      "/usr/lib/x86_64-linux-gnu/libc.so.6",
      "C:\\Windows\\System32\\ravudurizedez.dll",
      std::string("ravudurizedez.dll\0/../x", 23),
      "ravu\ndurizedez.dll",
  };
  EngineMachine machine(json::object());
  platform::host::HostPlatform host;
  for (platform::Platform* backend : {&machine.platform(), static_cast<platform::Platform*>(&host)}) {
    for (const std::string& name : unsafe) {
      std::string why;
      EXPECT_EQ(platform::applicationLibraryFileName(name, why), "") << name;
      const platform::LibraryLoad loaded = backend->libraries().loadApplicationLibrary(name);
      EXPECT_FALSE(loaded.library) << name;
      EXPECT_EQ(loaded.errorCode, platform::kErrorModNotFound) << name;
      EXPECT_EQ(loaded.detail, why) << name;
      EXPECT_FALSE(why.empty()) << name;
    }
  }
}

TEST(ApplicationLibraries, HostLoadsFromTheApplicationFolderOnly) {
  platform::host::HostPlatform host;
  const QString folder = QFileInfo(QString::fromStdString(host.system().executablePath())).absolutePath();
  for (const char* name : {platform::engine::kLibraryName, platform::engine::kCoreLibraryName}) {
    const platform::LibraryLoad loaded = host.libraries().loadApplicationLibrary(name);
    ASSERT_TRUE(loaded.library) << loaded.detail;
    EXPECT_EQ(QFileInfo(QString::fromStdString(loaded.library->path())).absolutePath(), folder);
  }
  // A system library is no application library.
  const platform::LibraryLoad system = host.libraries().loadApplicationLibrary("libc.dll");
  EXPECT_FALSE(system.library);
  EXPECT_EQ(system.errorCode, platform::kErrorModNotFound);
}

// On this computer, without a machine profile, the stand-in engine says it
// cannot work, and the sequences end at their first step that can fail.
TEST(ApplicationLibraries, HostRunsTheStandInWithoutAMachine) {
  qunsetenv("LUMO_MACHINE_PROFILE");
  platform::host::HostPlatform host;
  testing::internal::CaptureStderr();
  EXPECT_EQ(describe(lumo_engine::checkHardwareDevices(host)), "failed lumosdkInit -1");
  EXPECT_EQ(describe(lumo_engine::checkCbrSupport(host, 0x10DE, 0x2504).status), "null getLumoUtils");
  EXPECT_EQ(describe(lumo_engine::queryRenderGpu(host)), "null getLumoCreateHelper");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("LUMO_MACHINE_PROFILE"), std::string::npos) << said;
  takeWarnings();
}

// --- the host application's stand-in ----------------------------------------------

TEST(HostAppStandIn, RecordsEachStartAndEndsAsTheMachineSays) {
  TempHome home;
  const QString profile = home.folder("machine.json");
  lumo::testkit::writeFile(profile, R"({"name": "zendra-test", "os": {},
    "host_app": {"exit_code": 3, "exit_codes": {"-updateDriver": 7}}})");
  const QString folder = home.folder("work dir");
  ASSERT_TRUE(QDir().mkpath(folder));

  struct Start {
    QStringList arguments;
    int exitCode;
  };
  const Start starts[] = {
      {{"-updateDriver", "NVIDIA GeForce \"RTX\" 3060"}, 7},
      {{"/launch=detector"}, 3},
      {{"-updatedriver"}, 3},  // first arguments match exactly
      {{}, 3},
  };
  std::vector<qint64> pids;
  for (const Start& s : starts) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LUMO_HOME", home.path());
    environment.insert("LUMO_MACHINE_PROFILE", profile);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(lumo::testkit::binDir() + "/Zendra", s.arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
    pids.push_back(process.processId());
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), s.exitCode) << s.arguments.join(' ').toStdString();
  }

  const auto recorded = lumo::testkit::hostAppStarts(home.path());
  ASSERT_EQ(recorded.size(), std::size(starts));
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ(recorded[i].arguments, starts[i].arguments);
    EXPECT_EQ(recorded[i].workingDirectory, folder);
    EXPECT_EQ(recorded[i].pid, pids[i]);
    EXPECT_EQ(recorded[i].profile, "zendra-test");
    EXPECT_FALSE(recorded[i].elevated) << "on a machine profile a start counts as elevated only when started so";
  }
}

}  // namespace
