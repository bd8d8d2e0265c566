// Many consecutive checks on simulated machines with faults switched on at
// random: full checks in the window (closed through its title bar as a user
// closes it), simulated checks and driver checks in the background, against a
// loopback server whose answers fail at random too. Every run must end within
// the sum of the limits its faults bring into play, leave no process behind
// and keep the trace log within its limits. A second part keeps one window
// open and has it download a driver again and again, counting its file
// descriptors after each attempt.
//
//   soak [--runs N] [--seed S] [--window-runs M] [--jobs J] [--only I]
//
// Runs on a private X display and session bus (tests/kit/with-xvfb.sh).
// Exit code 1 when any run failed; each failure names its run, seed and faults
// so that `--seed S --only I` repeats it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/ProcessHelper.h"
#include "system_wrappers/LogCleaner.h"
#include "system_wrappers/TraceObject.h"
#include "tests/kit/AtspiDesktop.h"
#include "tests/kit/DriverOffer.h"
#include "tests/kit/LoopbackHttpServer.h"
#include "tests/kit/PackageBuilder.h"
#include "tests/kit/ProgramRun.h"
#include "tests/kit/Subreaper.h"
#include "tests/kit/TempHome.h"

using json = nlohmann::json;
using lumo::testkit::AtspiDesktop;
using lumo::testkit::AtspiNode;
using lumo::testkit::Fault;
using lumo::testkit::LoopbackHttpServer;
using lumo::testkit::ProgramRun;
using lumo::testkit::Route;
using lumo::testkit::RunningProgram;

namespace {

// --- The program's own limits ----------------------------------------------------
// A probe or daemon command is ended after this long.
constexpr int kChildLimitMs = process_helper::kChildTimeoutMs;
// The remote settings request (settings/SettingsStore.cpp).
constexpr int kSettingsLimitMs = 15000;
// How long the bug-list check waits for its download, and the download's own limit (drivercheck/GpuBugListMgr.h).
constexpr int kBugListWaitMs = 10000;
constexpr int kBugListDownloadMs = 20000;
// A telemetry request without progress, and the drain before a background run quits.
constexpr int kTelemetryLimitMs = 10000;
constexpr int kDrainMs = 5000;
// The driver download's limit as the soak's switches set it ("check_download_driver_timeout_second").
constexpr int kDriverDownloadSeconds = 4;
// The trace log (system_wrappers/): rows one process writes into one file
// before it starts over, the longest line, and the ages past which the
// cleaner deletes a file (any file; files named "Qt…").
constexpr std::uint64_t kRowLimit = 100000;
constexpr int kHeaderRows = 3;
constexpr int kMaxLineBytes = static_cast<int>(lumo::trace::kMaxLineLength);
constexpr qint64 kMaxAgeSeconds = lumo::trace::LogCleanerSettings{}.maxAgeSeconds;
constexpr qint64 kQtMaxAgeSeconds = lumo::trace::LogCleanerSettings{}.qtMaxAgeSeconds;

// What a run needs beyond its faults: start-up, the chain's one-second pacing
// over a dozen checks, the window's pages, on a shared two-core machine.
constexpr int kFullBaseMs = 45000;
constexpr int kSimulateBaseMs = 35000;
constexpr int kDriverCheckBaseMs = 20000;
// From pressing Close to the process's end (its quit path waits at most this for telemetry).
constexpr int kQuitBaseMs = 10000;
// Whatever may still be ending right after a run (a child being killed).
constexpr int kLeftoverGraceMs = 3000;

constexpr char kChainEnded[] = "checkFinish detect_task_type:";
constexpr char kListPath[] = "/driver/gpu_driver_bug_list.json";
constexpr char kPackagePath[] = "/nv/551.61-driver.exe";

// --- Random choices -------------------------------------------------------------

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : engine_(seed) {}
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(engine_) < p; }
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(engine_); }
  template <typename T>
  const T& pick(const std::vector<T>& items) { return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))]; }

 private:
  std::mt19937_64 engine_;
};

// Each run's seed comes from the soak's seed and the run's number alone, so one run repeats by itself.
std::uint64_t runSeed(std::uint64_t seed, int index) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(index + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// --- One run's plan ---------------------------------------------------------------

// Where the program under test and its stand-ins are (a private copy, below).
QString g_programDir;

enum class Kind { Full, Simulate, DriverCheck };
const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Full: return "full";
    case Kind::Simulate: return "simulate";
    case Kind::DriverCheck: return "driver-check";
  }
  return "?";
}

struct Plan {
  int index = 0;
  std::uint64_t seed = 0;
  Kind kind = Kind::Full;
  std::string example;
  json profile;
  std::vector<std::string> faults;  // what was switched on, for the summary and for repeating
  Route settings;
  Route bugList;
  Route telemetry;
  int boundMs = 0;  // until the checks' end (full) or the process's end (background)
  int quitBoundMs = 0;  // full: from Close to the end
  bool byUser = false;     // full: "-by_user" (cached switches) or as the host starts it (fetches them)
  bool dropCache = false;  // the settings cache is removed before the run

  std::string describe() const {
    std::string text = "run " + std::to_string(index) + " (" + kindName(kind) + " on " + example + ", run seed " +
                       std::to_string(seed) + "):";
    for (const std::string& f : faults) text += " " + f;
    if (faults.empty()) text += " no faults";
    return text;
  }
};

const std::vector<std::string> kExamples = {"healthy-desktop",  "hybrid-notebook",  "old-nvidia-driver",
                                            "nvidia-forced-settings", "two-intel-cards", "unknown-vendor",
                                            "basic-render-only", "win81-opengl", "d3d10-class-adapter",
                                            "intel-vpl-missing", "win7-office", "no-d3d-adapter"};
const std::vector<std::string> kDaemonCommands = {"dx9_0",  "dx9_1",   "dx11_0",  "dx11_1",
                                                  "cuvid",  "qsv",     "nv_enc",  "amf_enc",
                                                  "qsv_enc", "nvidiaGeting GYSNC_APPLICATIONMODE"};
// Every daemon command one chain may start, with room for the decoders tried twice.
constexpr int kMostDaemonStarts = 12;
const std::vector<std::string> kCrashes = {"access_violation", "illegal_instruction", "divide_by_zero", "abort"};
// Steps only the render probes reach (the adapter listing in the program itself stops before them).
const std::vector<std::string> kAdapterSteps = {"create_device", "query_context1", "create_swap_chain",
                                                "create_vertex_shader", "create_pixel_shader"};
const std::vector<std::string> kOpenGlSteps = {"load_library", "make_current", "get_string", "create_context",
                                               "gen_buffers"};

Route okRoute(std::string body, const char* type = "application/json") {
  Route r;
  r.body = std::move(body);
  r.contentType = type;
  return r;
}

Route faultRoute(Fault fault, std::string body = {}) {
  Route r = okRoute(std::move(body));
  r.fault = fault;
  if (fault == Fault::SlowBody) {
    r.slowChunkBytes = 512;
    r.slowChunkDelayMs = 30;
  }
  return r;
}

const char* faultName(Fault fault) {
  switch (fault) {
    case Fault::None: return "ok";
    case Fault::Refuse: return "refused";
    case Fault::Reset: return "reset";
    case Fault::Stall: return "stalled";
    case Fault::NotFound: return "404";
    case Fault::ServerError: return "500";
    case Fault::TruncatedBody: return "truncated";
    case Fault::SlowBody: return "slow";
  }
  return "?";
}

// The settings answer: every check on, the bug list at the loopback server, and
// a newer driver on offer for the RTX 3060.
json settingsDocument(const std::string& base) {
  const json offer = lumo::testkit::nvidiaDriverOffer(base + kPackagePath, "0123456789abcdef0123456789abcdef");
  const json switches = {
      {"checkVideoDriverSwitch265", 1}, {"checkLumoDectorSwitch", 1}, {"checkLumoHwSwitch", 1},
      {"checkQt6RenderEnvSwitch", 1}, {"checkOpenglVersionSwitch", 1}, {"check_cbr_encode_switch", 1},
      {"checkIntelDiscreteCardSwitch", 1}, {"checkNvSettingSwitch", 1}, {"checkNvidiaGSyncSwitch", 1},
      {"checkUnknowDeviceSwitch", 1}, {"checkLinkCableSwitch", 1}, {"show_nvsetting_confirm_switch", 0},
      {"checkUpdateDriverSwitch", 1}, {"can_quit_on_loading", 1}, {"gpu_driver_bug_list_switch", 1},
      {"gpu_driver_bug_list_url", base + kListPath},
      {"check_download_driver_timeout_second", kDriverDownloadSeconds},
      {"video_driver_download_config", lumo::testkit::downloadConfig(offer)}};
  return {{"feature_gray_config", switches}};
}

QByteArray bundledBugList() { return lumo::testkit::readFile(g_programDir + "/Resources/gpu_driver_bug_list.json"); }

Plan makePlan(std::uint64_t soakSeed, int index, const std::string& serverBase) {
  Plan plan;
  plan.index = index;
  plan.seed = runSeed(soakSeed, index);
  Rng rng(plan.seed);
  const int kindRoll = rng.below(10);
  plan.kind = kindRoll < 6 ? Kind::Full : kindRoll < 9 ? Kind::Simulate : Kind::DriverCheck;
  plan.example = rng.pick(kExamples);
  plan.profile = json::parse(lumo::testkit::readFile(lumo::testkit::machineProfile(QString::fromStdString(plan.example)))
                                 .toStdString());
  json& p = plan.profile;
  int hungChildren = 0;  // child starts that may each use the whole child limit
  auto note = [&](std::string what) { plan.faults.push_back(std::move(what)); };

  // The daemon.
  const int daemonRoll = rng.below(20);
  if (daemonRoll < 4) {
    const std::string command = rng.pick(kDaemonCommands);
    p["daemon"]["commands"][command] = {{"hang", true}};
    note("daemon:hang:" + command);
    hungChildren += 2;
  } else if (daemonRoll < 8) {
    const std::string command = rng.pick(kDaemonCommands);
    const std::string crash = rng.pick(kCrashes);
    p["daemon"]["commands"][command] = {{"crash", crash}};
    note("daemon:crash:" + command + ":" + crash);
  } else if (daemonRoll == 8) {
    p["daemon"]["other_commands"] = {{"hang", true}};
    note("daemon:hang:every-command");
    hungChildren += kMostDaemonStarts;
  } else if (daemonRoll == 9) {
    p["daemon"]["other_commands"] = {{"crash", rng.pick(kCrashes)}};
    note("daemon:crash:every-command");
  }

  // The render probes: Direct3D on the first adapter, OpenGL.
  if (p.contains("dxgi") && p["dxgi"].contains("adapters") && !p["dxgi"]["adapters"].empty()) {
    const int roll = rng.below(20);
    json& adapter = p["dxgi"]["adapters"][0];
    if (roll < 4) {
      const std::string step = rng.pick(kAdapterSteps);
      adapter["hang_at"] = step;
      note("d3d:hang_at:" + step);
      hungChildren += 2;  // the hardware and the software Direct3D probe
    } else if (roll < 9) {
      const std::string step = rng.pick(kAdapterSteps);
      const bool abort = rng.chance(0.3);
      adapter["crash_at"] = step;
      if (abort) adapter["crash_kind"] = "abort";
      note("d3d:crash_at:" + step + (abort ? ":abort" : ""));
    } else if (roll < 11) {
      adapter["create_device"] = rng.pick(std::vector<std::string>{"E_FAIL", "DXGI_ERROR_UNSUPPORTED", "E_OUTOFMEMORY"});
      note("d3d:create_device:" + adapter["create_device"].get<std::string>());
    }
  }
  {
    const int roll = rng.below(20);
    if (roll < 3) {
      const std::string step = rng.pick(kOpenGlSteps);
      p["opengl"]["hang_at"] = step;
      note("gl:hang_at:" + step);
      hungChildren += 2;  // the hardware and the software OpenGL probe
    } else if (roll < 7) {
      const std::string step = rng.pick(kOpenGlSteps);
      p["opengl"]["crash_at"] = step;
      if (rng.chance(0.3)) p["opengl"]["crash_kind"] = "abort";
      note("gl:crash_at:" + step);
    } else if (roll < 8) {
      p["opengl"]["gen_calls_fault"] = true;
      note("gl:gen_calls_fault");
    }
  }

  // Intel's dispatcher, asked once per Intel card in a child of its own.
  int intelCards = 0;
  if (p.contains("devices"))
    for (const json& d : p["devices"].value("display_devices", json::array()))
      if (d.value("instance_id", "").find("VEN_8086") != std::string::npos) ++intelCards;
  if (intelCards > 0) {
    const int roll = rng.below(10);
    if (roll < 2) {
      const std::string call = rng.chance(0.5) ? "query_adapters_number" : "query_adapters";
      p["libraries"]["libvpl.dll"]["hang_at"] = call;
      note("vpl:hang_at:" + call);
      hungChildren += intelCards;
    } else if (roll < 3) {
      p["libraries"]["libvpl.dll"]["query_adapters_status"] = -1;
      note("vpl:query_adapters_status:-1");
    }
  }

  // The engine's entries, in the program itself: failures, never hangs.
  {
    const std::vector<std::pair<const char*, json>> entries = {
        {"lumosdk_init", -1},      {"check_hw_devices", 15}, {"check_hw_devices", 5}, {"lumo_utils", false},
        {"create_helper", false},  {"editor", false},        {"editor_init", 3},      {"info_getter", false},
        {"common_utils", false},   {"opengl33", false}};
    for (int n = rng.below(4) == 0 ? 1 + rng.below(2) : 0; n > 0; --n) {
      const auto& [field, value] = entries[static_cast<std::size_t>(rng.below(static_cast<int>(entries.size())))];
      p["engine"][field] = value;
      note(std::string("engine:") + field + "=" + value.dump());
    }
    if (rng.chance(0.05)) {
      p["libraries"]["ravudurizedez.dll"]["present"] = false;
      note("engine:library-missing");
    } else if (rng.chance(0.05)) {
      p["libraries"]["ravudurizedez.dll"]["functions"]["checkHWDevices"] = false;
      note("engine:checkHWDevices-missing");
    }
  }
  // NVIDIA's driver interface, in the program itself too.
  if (rng.chance(0.1)) {
    const std::string call = rng.chance(0.5) ? "NvAPI_Initialize" : "NvAPI_DRS_SaveSettings";
    p["libraries"]["nvapi64.dll"]["status"][call] = -1;
    note("nvapi:" + call + "=-1");
  }
  // The clock names the log file: some runs continue one, some start their own.
  const int clockRoll = rng.below(3);
  if (clockRoll == 0) {
    p.erase("clock");
  } else {
    p["clock"]["local_time"] = clockRoll == 1 ? "2024-03-04T09:05:07" : "2025-11-30T23:59:59";
  }

  if (plan.kind == Kind::Full) {
    plan.byUser = rng.chance(0.5);
    note(plan.byUser ? "window:by-user" : "window:by-host");
  }
  // A machine the detector never ran on: no cached switches.
  if (rng.chance(0.1)) {
    plan.dropCache = true;
    note("settings-cache:none");
  }

  // The loopback server: the settings answer (only a window the host starts fetches it), the bug list, telemetry.
  const std::string settingsText = settingsDocument(serverBase).dump();
  const std::string listText = bundledBugList().toStdString();
  int downloadMs = 0;  // waits the run's downloads may add before its checks end
  int quitMs = 0;      // and before it quits
  {
    const std::vector<Fault> settingsFaults = {Fault::None,  Fault::None,        Fault::None,          Fault::Refuse,
                                               Fault::Reset, Fault::Stall,       Fault::ServerError,   Fault::TruncatedBody,
                                               Fault::SlowBody};
    const Fault f = rng.pick(settingsFaults);
    plan.settings = f == Fault::None && rng.chance(0.1) ? okRoute("<html>maintenance</html>", "text/html")
                                                         : faultRoute(f, settingsText);
    if (plan.kind == Kind::Full && !plan.byUser) {
      note(std::string("settings:") + (plan.settings.body == settingsText ? faultName(f) : "not-json"));
      if (f == Fault::Stall) downloadMs += kSettingsLimitMs;
    }
  }
  if (plan.kind != Kind::DriverCheck) {
    const std::vector<Fault> listFaults = {Fault::None,   Fault::None,  Fault::None,        Fault::NotFound,
                                           Fault::Refuse, Fault::Stall, Fault::TruncatedBody, Fault::SlowBody};
    const Fault f = rng.pick(listFaults);
    plan.bugList = faultRoute(f, listText);
    note(std::string("bug-list:") + faultName(f));
    if (f == Fault::Stall) {
      downloadMs += kBugListWaitMs;
      quitMs += kBugListDownloadMs;  // the download's own limit may outlast the check
    }
    const std::vector<Fault> telemetryFaults = {Fault::None, Fault::None, Fault::None, Fault::None,
                                                Fault::Stall, Fault::Refuse, Fault::ServerError};
    const Fault t = rng.pick(telemetryFaults);
    plan.telemetry = faultRoute(t, R"({"code":0})");
    note(std::string("telemetry:") + faultName(t));
    if (t == Fault::Stall) quitMs += kTelemetryLimitMs;
  } else {
    plan.bugList = faultRoute(Fault::None, listText);
    plan.telemetry = faultRoute(Fault::None, R"({"code":0})");
  }

  const int childrenMs = hungChildren * kChildLimitMs;
  switch (plan.kind) {
    case Kind::Full:
      plan.boundMs = kFullBaseMs + childrenMs + downloadMs;
      plan.quitBoundMs = kQuitBaseMs + quitMs;
      break;
    case Kind::Simulate:
      plan.boundMs = kSimulateBaseMs + childrenMs + downloadMs + quitMs + kDrainMs;
      break;
    case Kind::DriverCheck:
      plan.boundMs = kDriverCheckBaseMs;
      break;
  }
  return plan;
}

// --- The program under test ------------------------------------------------------

// The program and the stand-ins beside it, copied once: the build folder is
// shared, and a rebuild that relinks them mid-soak must not look like runs that
// cannot start.

bool copyTree(const QString& from, const QString& to) {
  if (!QDir().mkpath(to)) return false;
  for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QString target = to + "/" + entry.fileName();
    if (entry.isDir() ? !copyTree(entry.filePath(), target) : !QFile::copy(entry.filePath(), target)) return false;
  }
  return true;
}

bool copyProgram(const QString& into) {
  const QString bin = lumo::testkit::binDir();
  const QStringList files = {"lumodetector", "kxdaemon", "Zendra", "driver_installer_standin"};
  for (const QString& name : files + QDir(bin).entryList({"lib*.so"}, QDir::Files))
    if (!QFile::copy(bin + "/" + name, into + "/" + name)) return false;
  for (const char* folder : {"Resources", "translations"})
    if (QFileInfo(bin + "/" + folder).isDir() && !copyTree(bin + "/" + folder, into + "/" + folder)) return false;
  g_programDir = into;
  return true;
}

QString programPath() { return g_programDir + "/lumodetector"; }

// --- Looking at processes -------------------------------------------------------

QByteArray procStatusField(const QString& pid, const QByteArray& field) {
  const QByteArray status = lumo::testkit::readFile("/proc/" + pid + "/status");
  const qsizetype at = status.indexOf("\n" + field + ":\t");
  if (at < 0) return {};
  const qsizetype start = at + field.size() + 3;
  return status.mid(start, status.indexOf('\n', start) - start);
}

// The process's open descriptors; -1 once it has ended (a zombie has none left to count).
int fdCount(qint64 pid) {
  const QString id = QString::number(pid);
  const QStringList fds =
      QDir("/proc/" + id + "/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
  const QByteArray state = procStatusField(id, "State");
  if (state.isEmpty() || state.startsWith('Z') || fds.isEmpty()) return -1;
  return static_cast<int>(fds.size());
}

// Live processes whose environment carries this LUMO_HOME: "pid command line" each.
QStringList processesOfHome(const QString& home) {
  QStringList found;
  const QByteArray wanted = "LUMO_HOME=" + home.toUtf8();
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    pid.toLongLong(&numeric);
    if (!numeric || pid.toLongLong() == getpid()) continue;
    const QList<QByteArray> environment = lumo::testkit::readFile("/proc/" + pid + "/environ").split('\0');
    if (!environment.contains(wanted)) continue;
    if (procStatusField(pid, "State").startsWith('Z')) continue;
    QByteArray command = lumo::testkit::readFile("/proc/" + pid + "/cmdline");
    command.replace('\0', ' ');
    found << pid + " " + QString::fromUtf8(command.trimmed());
  }
  return found;
}

// Processes the soak started and still waits for: never reaped behind QProcess's back.
std::mutex g_trackedMutex;
std::set<qint64> g_tracked;

// Orphans handed to the soak as their subreaper that have ended: collected here.
int reapOrphans() {
  std::lock_guard<std::mutex> lock(g_trackedMutex);
  int reaped = 0;
  for (const QString& child : lumo::testkit::childProcesses()) {
    const qint64 pid = child.section(' ', 0, 0).toLongLong();
    if (g_tracked.count(pid)) continue;
    if (waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) > 0) ++reaped;
  }
  return reaped;
}

// A started program the soak keeps in its tracked set while it runs. Started and
// ended under the set's lock, so the orphan reaper never collects it behind
// QProcess's back.
class Started {
 public:
  explicit Started(const ProgramRun& request) {
    std::lock_guard<std::mutex> lock(g_trackedMutex);
    program_ = std::make_unique<RunningProgram>(request);
    if (program_->started()) g_tracked.insert(pid_ = program_->processId());
  }
  ~Started() {
    program_->kill();
    std::lock_guard<std::mutex> lock(g_trackedMutex);
    program_.reset();
    if (pid_) g_tracked.erase(pid_);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  RunningProgram& operator*() { return *program_; }
  RunningProgram* operator->() { return program_.get(); }

 private:
  std::unique_ptr<RunningProgram> program_;
  qint64 pid_ = 0;
};

// The accessibility bus is one connection for the whole soak: one caller at a time.
std::mutex g_atspiMutex;

// Presses the title bar's Close of the program's window; false when it cannot be found.
// `pressed` starts when the press went through: the wait for the bus is not the program's.
bool pressClose(const ProgramRun& request, std::string& why, QElapsedTimer& pressed) {
  std::lock_guard<std::mutex> lock(g_atspiMutex);
  const AtspiNode app = AtspiDesktop::waitForApp(request, 20000);
  if (app.isNull()) {
    why = "the window never came on the accessibility bus";
    return false;
  }
  const AtspiNode frame = app.waitFor("frame", {}, 20000);
  const AtspiNode close = frame.isNull() ? AtspiNode() : frame.waitFor("push button", "Close", 10000);
  if (close.isNull()) {
    why = "no Close button:\n" + (frame.isNull() ? app : frame).dump().toStdString();
    return false;
  }
  pressed.start();
  if (!close.press()) {
    why = "Close could not be pressed";
    return false;
  }
  return true;
}

// --- The trace log --------------------------------------------------------------

struct LogState {
  std::map<QString, qint64> sizes;
};

LogState logState(const QString& logDir) {
  LogState state;
  for (const QFileInfo& f : QDir(logDir).entryInfoList(QDir::Files | QDir::Hidden)) state.sizes[f.fileName()] = f.size();
  return state;
}

// A file from `offset` on: trace files that runs continue grow long, and only the new part matters.
QByteArray readFrom(const QString& path, qint64 offset) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() < offset || !file.seek(offset)) return {};
  return file.readAll();
}

qint64 seenSize(const LogState& before, const QString& name) {
  const auto seen = before.sizes.find(name);
  return seen == before.sizes.end() ? 0 : seen->second;
}

// What the processes of one run appended to the trace files.
QString traceSince(const QString& logDir, const LogState& before) {
  QString text;
  for (const QString& name : lumo::testkit::traceFiles(logDir))
    text += QString::fromUtf8(readFrom(logDir + "/" + name, seenSize(before, name)));
  return text;
}

void setFileAge(const QString& path, qint64 ageSeconds) {
  const QByteArray local = path.toLocal8Bit();
  struct timeval times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(QDateTime::currentSecsSinceEpoch() - ageSeconds);
  times[0].tv_usec = times[1].tv_usec = 0;
  utimes(local.constData(), times);
}

// Files planted before a run to be cleaned by it, and one that must stay.
struct AgedFiles {
  QStringList expired;
  QString young;
};

AgedFiles plantAgedFiles(const QString& logDir, int index) {
  QDir().mkpath(logDir);
  AgedFiles planted;
  const QString old = logDir + QString("/LumoDetector_2020-01-01T00-00-%1.log").arg(index % 60, 2, 10, QChar('0'));
  const QString qt = logDir + QString("/Qt_plugin_%1.log").arg(index);
  planted.young = logDir + "/LumoDetector_2020-01-02T00-00-00.log";
  for (const QString& f : {old, qt, planted.young}) lumo::testkit::writeFile(f, "planted\n");
  setFileAge(old, kMaxAgeSeconds + 3600);
  setFileAge(qt, kQtMaxAgeSeconds + 3600);
  setFileAge(planted.young, kMaxAgeSeconds - 86400);
  planted.expired = {old, qt};
  return planted;
}

struct LogFigures {
  qint64 folderBytes = 0;
  int files = 0;
  qint64 mostRunLines = 0;  // the most lines one run added to one file
  int longestLine = 0;
};

// Checks what a run appended; problems go to `failures`.
void checkLog(const QString& logDir, const LogState& before, LogFigures& figures, std::vector<std::string>& failures) {
  for (const QString& name : lumo::testkit::traceFiles(logDir)) {
    const QByteArray added = readFrom(logDir + "/" + name, seenSize(before, name));
    const QList<QByteArray> lines = added.split('\n');
    const qint64 count = added.count('\n');
    figures.mostRunLines = std::max(figures.mostRunLines, count);
    if (count > static_cast<qint64>(kRowLimit) + kHeaderRows + 1)
      failures.push_back(name.toStdString() + ": " + std::to_string(count) + " lines in one run, limit " +
                         std::to_string(kRowLimit));
    for (const QByteArray& line : lines) {
      figures.longestLine = std::max(figures.longestLine, static_cast<int>(line.size()));
      if (line.size() > kMaxLineBytes) {
        failures.push_back(name.toStdString() + ": a line of " + std::to_string(line.size()) + " bytes");
        break;
      }
    }
  }
}

void measureLogFolder(const QString& logDir, LogFigures& figures) {
  figures.folderBytes = 0;
  figures.files = 0;
  for (const QFileInfo& f : QDir(logDir).entryInfoList(QDir::Files | QDir::Hidden)) {
    figures.folderBytes += f.size();
    ++figures.files;
  }
}

// --- Results ----------------------------------------------------------------------

struct RunResult {
  Plan plan;
  qint64 elapsedMs = 0;   // to the checks' end (full) or the process's end
  qint64 quitMs = -1;     // full: from Close to the end
  int fds = -1;           // open descriptors when the result file was written
  bool endedByItself = false;  // full: the window quit without a result page (no switches)
  int orphansReaped = 0;
  QStringList leftovers;
  std::vector<std::string> failures;
};

std::string joined(const QStringList& items) { return items.join("; ").toStdString(); }

// --- One run ----------------------------------------------------------------------

class Lane {
 public:
  Lane() {
    server_.setDefaultFault(Fault::NotFound);
    started_ = server_.start();
    logDir_ = dir_.path() + "/logs";
    if (started_) writeCache();
  }
  bool started() const { return started_ && dir_.isValid(); }
  std::string base() const { return server_.baseUrl(); }
  QString home() const { return dir_.path(); }
  QString logDir() const { return logDir_; }
  LogFigures& logFigures() { return log_; }

  RunResult run(Plan plan) {
    RunResult result;
    result.plan = std::move(plan);
    const Plan& p = result.plan;
    server_.serve("/settings", p.settings);
    server_.serve(kListPath, p.bugList);
    server_.serve("/events", p.telemetry);
    const QString profilePath = dir_.path() + "/machine.json";
    lumo::testkit::writeFile(profilePath, QByteArray::fromStdString(p.profile.dump(2)));
    if (p.dropCache) QFile::remove(cachePath());
    else if (!QFileInfo::exists(cachePath())) writeCache();

    // Every fourth run of a lane checks the cleaner: it must take the expired files and leave the young one.
    const bool agedCheck = p.kind != Kind::DriverCheck && (++runs_ % 4) == 0;
    const AgedFiles aged = agedCheck ? plantAgedFiles(logDir_, p.index) : AgedFiles{};
    const LogState before = logState(logDir_);

    ProgramRun request;
    request.program = programPath();
    request.home = dir_.path();
    request.profile = profilePath;
    request.environment["LUMO_SETTINGS_URL"] = QString::fromStdString(base() + "/settings");
    request.environment["LUMO_TELEMETRY_URL"] = QString::fromStdString(base() + "/events");
    request.environment["no_proxy"] = "127.0.0.1";
    request.environment["NO_PROXY"] = "127.0.0.1";

    switch (p.kind) {
      case Kind::Full: runWindow(request, result, before); break;
      case Kind::Simulate: runBackground({"-detect_simulate_check"}, request, result, "EnvDetectSimulate.json"); break;
      case Kind::DriverCheck: runBackground({"-check_display_drive", "NVIDIA"}, request, result, nullptr); break;
    }

    // Nothing of the run may stay: whatever still runs after a short grace is a leftover.
    lumo::testkit::waitUntil([&] { return processesOfHome(dir_.path()).isEmpty(); }, kLeftoverGraceMs, 50);
    result.leftovers = processesOfHome(dir_.path());
    if (!result.leftovers.isEmpty()) {
      result.failures.push_back("left running: " + joined(result.leftovers));
      for (const QString& left : result.leftovers) kill(static_cast<pid_t>(left.section(' ', 0, 0).toLongLong()), SIGKILL);
    }
    result.orphansReaped = reapOrphans();

    checkLog(logDir_, before, log_, result.failures);
    if (agedCheck) {
      for (const QString& f : aged.expired)
        if (QFileInfo::exists(f)) result.failures.push_back("the log cleaner left " + QFileInfo(f).fileName().toStdString());
      if (!QFileInfo::exists(aged.young)) result.failures.push_back("the log cleaner deleted a file younger than its limit");
    }
    measureLogFolder(logDir_, log_);
    return result;
  }

 private:
  QString cachePath() const { return dir_.path() + "/config/settings_cache.json"; }
  // What a successful fetch would have left: the machine ran the detector before.
  void writeCache() { lumo::testkit::writeFile(cachePath(), QByteArray::fromStdString(settingsDocument(base()).dump())); }

  void runWindow(ProgramRun request, RunResult& result, const LogState& before) {
    const Plan& p = result.plan;
    if (p.byUser) request.arguments = {"-by_user"};
    request = AtspiDesktop::accessible(request);
    const QString record = dir_.path() + "/config/EnvDetect.json";
    QElapsedTimer timer;
    timer.start();
    Started window(request);
    if (!window->started()) {
      result.failures.push_back("the window did not start");
      return;
    }
    const qint64 pid = window->processId();
    // The checks end with their result file written after the end line; or the
    // window quits by itself when it has no switches.
    bool ended = false;
    const int giveUpMs = p.boundMs + 60000;
    lumo::testkit::waitUntil(
        [&] {
          if (window->waitForExit(0)) {
            result.endedByItself = true;
            return true;
          }
          const QString trace = traceSince(logDir_, before);
          const qsizetype end = trace.indexOf(kChainEnded);
          ended = end >= 0 && trace.indexOf("EnvDetect.json", end) >= 0;
          return ended;
        },
        giveUpMs, 100);
    result.elapsedMs = timer.elapsed();
    if (ended) result.fds = fdCount(pid);
    if (!ended && !result.endedByItself) {
      result.failures.push_back("the checks did not end within " + std::to_string(giveUpMs) + " ms");
      return;
    }
    if (result.elapsedMs > p.boundMs)
      result.failures.push_back("the checks took " + std::to_string(result.elapsedMs) + " ms, bound " +
                                std::to_string(p.boundMs) + " ms");
    if (result.endedByItself) {
      const QString trace = traceSince(logDir_, before);
      if (window->crashed() || window->exitCode() != 0)
        result.failures.push_back("the window ended with " + std::string(window->crashed() ? "a crash" : "exit code ") +
                                  (window->crashed() ? "" : std::to_string(window->exitCode())));
      else if (!trace.contains("function switch is false"))
        result.failures.push_back("the window quit before its checks ended");
      return;
    }
    if (!QFileInfo::exists(record)) result.failures.push_back("no EnvDetect.json after the checks");

    // Closed as a user closes it; its quit path must end it.
    std::string why;
    QElapsedTimer quit;
    if (!pressClose(request, why, quit)) {
      result.failures.push_back(why);
      return;
    }
    if (!window->waitForExit(p.quitBoundMs + 30000)) {
      result.failures.push_back("the window did not end after Close");
      return;
    }
    result.quitMs = quit.elapsed();
    if (result.quitMs > p.quitBoundMs)
      result.failures.push_back("the window took " + std::to_string(result.quitMs) + " ms to end after Close, bound " +
                                std::to_string(p.quitBoundMs) + " ms");
    if (window->crashed() || window->exitCode() != 0)
      result.failures.push_back(window->crashed() ? "the window crashed on its way out"
                                                  : "the window ended with exit code " + std::to_string(window->exitCode()));
  }

  void runBackground(const QStringList& arguments, ProgramRun request, RunResult& result, const char* resultFile) {
    const Plan& p = result.plan;
    request.arguments = arguments;
    const QString file = resultFile ? dir_.path() + "/config/" + resultFile : QString();
    const QDateTime startedAt = QDateTime::currentDateTime().addSecs(-1);
    QElapsedTimer timer;
    timer.start();
    Started program(request);
    if (!program->started()) {
      result.failures.push_back("the program did not start");
      return;
    }
    const qint64 pid = program->processId();
    const int giveUpMs = p.boundMs + 60000;
    bool exited = false;
    lumo::testkit::waitUntil(
        [&] {
          // The descriptors once the result file is written: the work is done, the quit not yet begun.
          if (result.fds < 0 && !file.isEmpty()) {
            const QFileInfo written(file);
            if (written.exists() && written.lastModified() > startedAt) result.fds = fdCount(pid);
          }
          exited = program->waitForExit(0);
          return exited;
        },
        giveUpMs, 5);
    result.elapsedMs = timer.elapsed();
    if (!exited) {
      result.failures.push_back("did not end within " + std::to_string(giveUpMs) + " ms");
      return;
    }
    if (result.elapsedMs > p.boundMs)
      result.failures.push_back("took " + std::to_string(result.elapsedMs) + " ms, bound " + std::to_string(p.boundMs) +
                                " ms");
    const int code = program->exitCode();
    const bool codeOk = p.kind == Kind::Simulate ? code == 0 : (code == 1 || code == 2);
    if (program->crashed() || !codeOk)
      result.failures.push_back(program->crashed() ? "crashed: " + program->standardError().right(400).toStdString()
                                                   : "exit code " + std::to_string(code));
    if (p.kind == Kind::Simulate && !QFileInfo(file).exists()) result.failures.push_back("no EnvDetectSimulate.json");
  }

  QTemporaryDir dir_{QDir::tempPath() + "/lumo-soak-XXXXXX"};
  LoopbackHttpServer server_;
  bool started_ = false;
  QString logDir_;
  LogFigures log_;
  int runs_ = 0;
};

// --- The long-lived window ------------------------------------------------------

struct WindowSoak {
  std::vector<int> fds;  // after each download attempt, then after the install and its checks
  std::vector<std::string> attempts;
  std::vector<std::string> failures;
  qint64 elapsedMs = 0;
};

// The count once it holds still: a failed download's connection and file are let go a moment after its page shows.
int settledFdCount(qint64 pid) {
  int previous = fdCount(pid);
  for (int tries = 0; tries < 20; ++tries) {
    QThread::msleep(150);
    const int now = fdCount(pid);
    if (now == previous) return now;
    previous = now;
  }
  return previous;
}

bool waitForLabel(const AtspiNode& frame, const QString& text, int timeoutMs) {
  return !frame.waitForText("label", text, timeoutMs).isNull();
}

// The window on a machine whose driver the list offers to replace: its
// download fails M times in different ways and is tried again each time, then
// succeeds; the driver is installed and the checks run again.
WindowSoak soakWindow(int rounds, std::uint64_t seed) {
  WindowSoak out;
  QElapsedTimer timer;
  timer.start();
  Rng rng(runSeed(seed, -2));
  QTemporaryDir home(QDir::tempPath() + "/lumo-soak-window-XXXXXX");
  json profile = json::parse(lumo::testkit::readFile(lumo::testkit::machineProfile("old-nvidia-driver")).toStdString());
  lumo::testkit::installOfferedDriver(profile);
  const QString profilePath = home.path() + "/machine.json";
  lumo::testkit::writeFile(profilePath, QByteArray::fromStdString(profile.dump(2)));

  const lumo::testkit::BuiltPackage package =
      lumo::testkit::PackageBuilder(home.path()).build(lumo::testkit::PackageKind::Exe, "551.61-driver.exe");
  if (package.path.isEmpty()) {
    out.failures.push_back("cannot build the driver package");
    return out;
  }
  const std::string packageBody = lumo::testkit::readFile(package.path).toStdString();
  LoopbackHttpServer server;
  server.serve("/events", okRoute(R"({"code":0})"));
  if (!server.start()) {
    out.failures.push_back("cannot start the loopback server");
    return out;
  }
  json settings = settingsDocument(server.baseUrl());
  auto& offer = settings["feature_gray_config"]["video_driver_download_config"]["download_config"]["NVIDIA"][0];
  offer["md5"] = package.md5.toStdString();
  settings["feature_gray_config"]["update_driver_type_NVIDIA"] = "tos_download_package";
  settings["feature_gray_config"]["download_driver_need_check_md5"] = 1;
  server.serve("/settings", okRoute(settings.dump()));
  lumo::testkit::writeFile(home.path() + "/config/settings_cache.json", QByteArray::fromStdString(settings.dump()));
  server.serve(kListPath, okRoute(bundledBugList().toStdString()));

  ProgramRun request;
  request.program = programPath();
  request.home = home.path();
  request.profile = profilePath;
  request.arguments = {"-by_user"};
  request.environment["LUMO_SETTINGS_URL"] = QString::fromStdString(server.baseUrl() + "/settings");
  request.environment["LUMO_TELEMETRY_URL"] = QString::fromStdString(server.baseUrl() + "/events");
  request.environment["no_proxy"] = "127.0.0.1";
  request = AtspiDesktop::accessible(request);

  // Failed downloads, each a different way; a wrong body fails the digest.
  const std::vector<std::pair<std::string, Route>> failing = {
      {"refused", faultRoute(Fault::Refuse)},
      {"reset", faultRoute(Fault::Reset)},
      {"404", faultRoute(Fault::NotFound)},
      {"500", faultRoute(Fault::ServerError)},
      {"truncated", faultRoute(Fault::TruncatedBody, packageBody)},
      {"stalled", faultRoute(Fault::Stall)},
      {"wrong-digest", okRoute(packageBody + "x", "application/octet-stream")},
  };
  server.serve(kPackagePath, failing[static_cast<std::size_t>(rng.below(static_cast<int>(failing.size())))].second);

  // The window's part; every way out of it goes on to the leftover check below.
  [&] {
    Started window(request);
    if (!window->started()) {
      out.failures.push_back("the window did not start");
      return;
    }
    const qint64 pid = window->processId();
    std::lock_guard<std::mutex> atspi(g_atspiMutex);
    const AtspiNode app = AtspiDesktop::waitForApp(request, 30000);
    const AtspiNode frame = app.isNull() ? AtspiNode() : app.waitFor("frame", {}, 30000);
    if (frame.isNull()) {
      out.failures.push_back("the window never came on the accessibility bus");
      return;
    }
    // Each attempt may wait for the download's limit, then for the page.
    const int attemptLimitMs = kDriverDownloadSeconds * 1000 + 60000;
    AtspiNode press = frame.waitFor("push button", "Upgrade the driver", 180000);
    if (press.isNull()) {
      out.failures.push_back("no driver-update page:\n" + frame.dump().toStdString());
      return;
    }
    for (int round = 0; round <= rounds; ++round) {
      const bool last = round == rounds;
      if (round > 0 || last) {
        const auto& chosen = failing[static_cast<std::size_t>(rng.below(static_cast<int>(failing.size())))];
        server.serve(kPackagePath, last ? okRoute(packageBody, "application/octet-stream") : chosen.second);
        out.attempts.push_back(last ? "ok" : chosen.first);
      } else {
        out.attempts.push_back("first");
      }
      if (!press.press()) {
        out.failures.push_back("attempt " + std::to_string(round) + ": the button could not be pressed");
        return;
      }
      if (last) break;
      press = frame.waitFor("push button", "Try again", attemptLimitMs);
      if (press.isNull()) {
        out.failures.push_back("attempt " + std::to_string(round) + " (" + out.attempts.back() +
                               "): no \"Try again\":\n" + frame.dump().toStdString());
        return;
      }
      out.fds.push_back(settledFdCount(pid));
    }
    if (!waitForLabel(frame, "Driver installed", 180000)) {
      out.failures.push_back("no install outcome:\n" + frame.dump().toStdString());
      return;
    }
    out.fds.push_back(settledFdCount(pid));
    const AtspiNode confirm = frame.waitFor("push button", "Confirm", 10000);
    if (confirm.isNull() || !confirm.press() || !window->waitForExit(kQuitBaseMs + 20000))
      out.failures.push_back("the window did not close after the install");
    else if (window->crashed() || window->exitCode() != 0)
      out.failures.push_back("the window ended with exit code " + std::to_string(window->exitCode()));

    // The descriptors must not grow from one attempt to the next once warmed up:
    // a leak of one per attempt shows in every later count, a connection still
    // closing in one count only, so the fewest of the last attempts decide.
    constexpr std::size_t kWarmUp = 2;
    constexpr std::size_t kLastAttempts = 4;
    constexpr int kSlack = 2;
    if (out.fds.size() > kWarmUp + kLastAttempts) {
      const int settled = out.fds[kWarmUp];
      const int fewestLast = *std::min_element(out.fds.end() - static_cast<std::ptrdiff_t>(kLastAttempts), out.fds.end());
      if (fewestLast > settled + kSlack)
        out.failures.push_back("descriptors grew over the attempts: " + std::to_string(settled) + " after warm-up, " +
                               std::to_string(fewestLast) + " at the fewest in the last " +
                               std::to_string(kLastAttempts) + " attempts");
    }
  }();
  lumo::testkit::waitUntil([&] { return processesOfHome(home.path()).isEmpty(); }, kLeftoverGraceMs, 50);
  const QStringList left = processesOfHome(home.path());
  if (!left.isEmpty()) {
    out.failures.push_back("left running: " + joined(left));
    for (const QString& l : left) kill(static_cast<pid_t>(l.section(' ', 0, 0).toLongLong()), SIGKILL);
  }
  reapOrphans();
  out.elapsedMs = timer.elapsed();
  return out;
}

// --- Options and summary ----------------------------------------------------------

struct Options {
  int runs = 200;
  std::uint64_t seed = 0;
  bool seedGiven = false;
  int windowRuns = 20;
  int jobs = 2;
  int only = -1;
};

std::optional<Options> parse(const QStringList& arguments) {
  Options o;
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    bool ok = true;
    if (a == "--runs" && hasValue) o.runs = arguments[++i].toInt(&ok);
    else if (a == "--seed" && hasValue) {
      o.seed = arguments[++i].toULongLong(&ok);
      o.seedGiven = true;
    } else if (a == "--window-runs" && hasValue) o.windowRuns = arguments[++i].toInt(&ok);
    else if (a == "--jobs" && hasValue) o.jobs = arguments[++i].toInt(&ok);
    else if (a == "--only" && hasValue) o.only = arguments[++i].toInt(&ok);
    else return std::nullopt;
    if (!ok || o.runs < 0 || o.windowRuns < 0 || o.jobs < 1) return std::nullopt;
  }
  return o;
}

std::string seconds(qint64 ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
  return text;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  const std::optional<Options> parsed = parse(application.arguments());
  if (!parsed) {
    std::fprintf(stderr, "usage: soak [--runs N] [--seed S] [--window-runs M] [--jobs J] [--only I]\n");
    return 2;
  }
  Options options = *parsed;
  if (!options.seedGiven) options.seed = static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch());
  if (qEnvironmentVariable("DISPLAY").isEmpty()) {
    std::fprintf(stderr, "soak: needs an X display; run it under tests/kit/with-xvfb.sh\n");
    return 2;
  }
  if (!lumo::testkit::becomeSubreaper()) {
    std::fprintf(stderr, "soak: cannot become the subreaper of its runs\n");
    return 2;
  }
  QTemporaryDir programCopy(QDir::tempPath() + "/lumo-soak-bin-XXXXXX");
  if (!programCopy.isValid() || !copyProgram(programCopy.path())) {
    std::fprintf(stderr, "soak: cannot copy the program from %s\n", lumo::testkit::binDir().toStdString().c_str());
    return 2;
  }
  std::printf("soak: seed %llu, %d runs on %d lanes, %d download attempts in one window\n",
              static_cast<unsigned long long>(options.seed), options.runs, options.jobs, options.windowRuns);
  std::fflush(stdout);
  QElapsedTimer total;
  total.start();

  // The process soak: lanes run side by side, each on its own per-user root and server.
  std::vector<int> indices;
  if (options.only >= 0) indices.push_back(options.only);
  else
    for (int i = 0; i < options.runs; ++i) indices.push_back(i);
  std::vector<std::unique_ptr<Lane>> lanes;
  for (int j = 0; j < std::min<int>(options.jobs, std::max<int>(1, static_cast<int>(indices.size()))); ++j) {
    lanes.push_back(std::make_unique<Lane>());
    if (!lanes.back()->started()) {
      std::fprintf(stderr, "soak: cannot set up lane %d\n", j);
      return 2;
    }
  }
  std::mutex resultsMutex;
  std::vector<RunResult> results;
  std::atomic<std::size_t> next{0};
  std::vector<QThread*> threads;
  for (auto& lane : lanes) {
    threads.push_back(QThread::create([&, lanePtr = lane.get()] {
      for (;;) {
        const std::size_t at = next.fetch_add(1);
        if (at >= indices.size()) return;
        RunResult r = lanePtr->run(makePlan(options.seed, indices[at], lanePtr->base()));
        std::lock_guard<std::mutex> lock(resultsMutex);
        std::printf("  %-60s %7s  (soak: %d descriptors, %s threads)%s\n", r.plan.describe().substr(0, 60).c_str(),
                    seconds(r.elapsedMs).c_str(), fdCount(getpid()),
                    procStatusField(QString::number(getpid()), "Threads").constData(),
                    r.failures.empty() ? "" : "  FAILED");
        for (const std::string& f : r.failures) std::printf("    %s\n      %s\n", r.plan.describe().c_str(), f.c_str());
        std::fflush(stdout);
        results.push_back(std::move(r));
      }
    }));
    threads.back()->start();
  }
  for (QThread* t : threads) {
    t->wait();
    delete t;
  }

  WindowSoak window;
  if (options.windowRuns > 0 && options.only < 0) window = soakWindow(options.windowRuns, options.seed);

  // --- Summary
  std::sort(results.begin(), results.end(), [](const RunResult& a, const RunResult& b) { return a.plan.index < b.plan.index; });
  std::map<std::string, int> perKind;
  std::map<std::string, int> faultUse;
  std::map<std::string, std::vector<int>> fdsPerKind;
  int failedRuns = 0;
  int leftovers = 0;
  int orphans = 0;
  int endedByItself = 0;
  double worstRatio = 0;
  const RunResult* worst = nullptr;
  qint64 longestQuit = 0;
  for (const RunResult& r : results) {
    ++perKind[kindName(r.plan.kind)];
    for (const std::string& f : r.plan.faults) ++faultUse[f.substr(0, f.find(':', f.find(':') + 1))];
    if (r.fds >= 0) fdsPerKind[kindName(r.plan.kind)].push_back(r.fds);
    if (!r.failures.empty()) ++failedRuns;
    leftovers += static_cast<int>(r.leftovers.size());
    orphans += r.orphansReaped;
    endedByItself += r.endedByItself ? 1 : 0;
    const double ratio = static_cast<double>(r.elapsedMs) / r.plan.boundMs;
    if (ratio > worstRatio) {
      worstRatio = ratio;
      worst = &r;
    }
    longestQuit = std::max(longestQuit, r.quitMs);
  }
  std::printf("\nsummary (seed %llu, %s)\n", static_cast<unsigned long long>(options.seed), seconds(total.elapsed()).c_str());
  std::printf("  runs:");
  for (const auto& [kind, n] : perKind) std::printf(" %s %d", kind.c_str(), n);
  std::printf(" (full checks that quit for want of switches: %d)\n", endedByItself);
  std::printf("  faults used:");
  for (const auto& [fault, n] : faultUse) std::printf(" %s=%d", fault.c_str(), n);
  std::printf("\n");
  if (worst)
    std::printf("  longest run against its bound: %s of %s (%.0f %%), %s\n", seconds(worst->elapsedMs).c_str(),
                seconds(worst->plan.boundMs).c_str(), worstRatio * 100, worst->plan.describe().c_str());
  std::printf("  longest quit after Close: %s\n", seconds(longestQuit).c_str());
  std::printf("  processes left behind: %d (ended orphans collected: %d)\n", leftovers, orphans);
  for (const auto& [kind, fds] : fdsPerKind) {
    const auto [lo, hi] = std::minmax_element(fds.begin(), fds.end());
    std::printf("  descriptors at the result file, %s: first %d, last %d, fewest %d, most %d\n", kind.c_str(),
                fds.front(), fds.back(), *lo, *hi);
  }
  for (const auto& lane : lanes) {
    const LogFigures& log = lane->logFigures();
    std::printf("  log folder %s: %d files, %lld bytes; most lines one run added to a file %lld (limit %llu), "
                "longest line %d bytes (limit %d); files past %lld days (Qt %lld days) removed\n",
                lane->logDir().toStdString().c_str(), log.files, static_cast<long long>(log.folderBytes),
                static_cast<long long>(log.mostRunLines), static_cast<unsigned long long>(kRowLimit), log.longestLine,
                kMaxLineBytes, static_cast<long long>(kMaxAgeSeconds / 86400),
                static_cast<long long>(kQtMaxAgeSeconds / 86400));
  }
  if (options.windowRuns > 0 && options.only < 0) {
    std::string attempts;
    for (const std::string& a : window.attempts) attempts += (attempts.empty() ? "" : ",") + a;
    std::string fds;
    for (int n : window.fds) fds += (fds.empty() ? "" : ",") + std::to_string(n);
    std::printf("  one window, %zu download attempts (%s) in %s; descriptors after each: %s\n",
                window.attempts.size(), attempts.c_str(), seconds(window.elapsedMs).c_str(), fds.c_str());
    for (const std::string& f : window.failures) std::printf("    window: %s\n", f.c_str());
  }
  const int failures = failedRuns + static_cast<int>(window.failures.size());
  std::printf("  failures: %d run(s)%s\n", failedRuns, window.failures.empty() ? "" : ", and the window");
  for (const RunResult& r : results)
    for (const std::string& f : r.failures) std::printf("    %s\n      %s\n", r.plan.describe().c_str(), f.c_str());
  if (failures > 0)
    std::printf("  repeat one with: soak --seed %llu --only <run>\n", static_cast<unsigned long long>(options.seed));
  return failures > 0 ? 1 : 0;
}
