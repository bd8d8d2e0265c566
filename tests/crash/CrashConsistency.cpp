// Kills the real program at random points of its file writes and checks that
// every file another program reads is left whole: its old content, or one
// complete content the program meant to give it, never a part of one.
//
//   crash_consistency [--kills N] [--seed S] [--scenario NAME] [--jobs J] [--verbose] [--keep]
//
// Each scenario is one mode of the program on one machine profile, started on
// a prepared per-user root (fresh, or left by earlier complete runs). Two
// complete runs under the shim in count mode learn the file events and every
// content each watched file is given; then each kill restores the prepared
// root, runs the program once more and stops it with SIGKILL, at one event
// (the shim; a write is torn first) or at a random moment (from outside),
// checks every watched file, and runs the program normally on what was left.
// Window modes need an X display: run under tests/kit/with-xvfb.sh.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
using lumo::testkit::ProgramRun;
using lumo::testkit::RunningProgram;

namespace {

// --- settings documents the loopback service hands out ----------------------

// Every check on, no driver list: the first check of a machine.
constexpr char kSwitchesA[] =
    R"({"feature_gray_config": {"checkVideoDriverSwitch265": 1, "checkLumoDectorSwitch": 1, "checkLumoHwSwitch": 1,
        "checkQt6RenderEnvSwitch": 1, "checkOpenglVersionSwitch": 1, "check_cbr_encode_switch": 1,
        "checkNvSettingSwitch": 1, "checkIntelDiscreteCardSwitch": 1, "checkUnknowDeviceSwitch": 1}})";
// A later document: some checks off, the vendor ones and the bug list on, so
// that every file the first check wrote is written again with other content.
constexpr char kSwitchesB[] =
    R"({"feature_gray_config": {"checkVideoDriverSwitch265": 1, "checkLumoDectorSwitch": 1, "checkLumoHwSwitch": 0,
        "checkQt6RenderEnvSwitch": 1, "checkOpenglVersionSwitch": 1, "check_cbr_encode_switch": 0,
        "checkNvSettingSwitch": 1, "checkNvidiaGSyncSwitch": 1, "checkIntelDiscreteCardSwitch": 1,
        "gpu_driver_bug_list_switch": 1, "checkUnknowDeviceSwitch": 1}, "device_info_switch": true})";

// Where the loopback settings service answers with each document.
const std::pair<const char*, const char*> kSettingsDocuments[] = {{"/settings/a", kSwitchesA}, {"/settings/b", kSwitchesB}};

// A driver list that offers the driver package the service serves: the window's
// driver update downloads it, records it in the download cache and installs it.
constexpr char kUpdateSettings[] = "/settings/update";
constexpr char kPackagePath[] = "/nv/551.61-driver.exe";

std::string updateSettings(const std::string& base, const QString& md5) {
  const json offer = lumo::testkit::nvidiaDriverOffer(base + kPackagePath, md5.toStdString());
  const json config = {{"checkVideoDriverSwitch265", 1}, {"checkLumoDectorSwitch", 1}, {"checkLumoHwSwitch", 1},
                       {"checkQt6RenderEnvSwitch", 1}, {"checkOpenglVersionSwitch", 1}, {"checkUpdateDriverSwitch", 1},
                       {"gpu_driver_bug_list_switch", 1}, {"update_driver_type_NVIDIA", "tos_download_package"},
                       {"download_driver_need_check_md5", 1},
                       {"video_driver_download_config", lumo::testkit::downloadConfig(offer)}};
  return json{{"feature_gray_config", config}}.dump();
}

// One press on the accessibility bus at a time: the bus is shared by every run.
std::mutex atspiMutex;

// Port 9: nothing listens there.
constexpr char kNowhere[] = "http://127.0.0.1:9";

// --- options ----------------------------------------------------------------

struct Options {
  int kills = 50;
  quint64 seed = 0;
  bool seedGiven = false;
  QString scenario;
  // Runs side by side: a check spends most of its time in the one-second pauses between
  // detectors, not on the processor.
  int jobs = 6;
  bool verbose = false;
  bool keep = false;  // leave the work folder for a look afterwards
};

// --- per-user roots as maps of files ---------------------------------------

using Files = std::map<QString, QByteArray>;  // path below the root -> content

// Every file below `root` but the trace logs (appended, never replaced).
Files snapshot(const QString& root) {
  Files files;
  const QDir base(root);
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = base.relativeFilePath(path);
    if (relative.startsWith("logs/")) continue;
    files[relative] = lumo::testkit::readFile(path);
  }
  return files;
}

void restore(const QString& root, const Files& files) {
  QDir(root).removeRecursively();
  QDir().mkpath(root);
  for (const auto& [relative, content] : files) lumo::testkit::writeFile(root + "/" + relative, content);
  QDir().mkpath(root + "/config");
  QDir().mkpath(root + "/testbed");
}

// The files another program reads: the configuration folder, and the machine
// state the stand-ins keep; not the stand-ins' own start records.
bool watchedFile(const QString& relative) {
  if (relative.endsWith(".jsonl")) return false;
  return relative.startsWith("config/") || relative.startsWith("testbed/");
}

// Fields whose values really differ between two complete runs; everything
// else must match byte for byte.
//  - the per-user root's own path, which differs between workers;
//  - device_register.json: "device_id" and "install_id" are random numbers
//    made at the first registration (checked to be there and positive).
QByteArray normalised(const QString& relative, QByteArray content, const QString& root) {
  content.replace(root.toUtf8(), "@HOME@");
  if (relative == "config/device_register.json") {
    json document = json::parse(content.toStdString(), nullptr, false);
    if (!document.is_object()) return content;
    for (const char* key : {"device_id", "install_id"}) {
      const auto found = document.find(key);
      if (found == document.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() == 0) return content;
      *found = 0;
    }
    return QByteArray::fromStdString(document.dump(2));
  }
  return content;
}

// --- processes --------------------------------------------------------------

// The programs our runs started and QProcess still owns: their ends are its to reap.
std::mutex liveMutex;
std::set<pid_t> livePrograms;

QByteArray statusField(const QByteArray& status, const QByteArray& name) {
  const qsizetype at = status.indexOf("\n" + name + ":\t");
  if (at < 0) return {};
  const qsizetype from = at + name.size() + 3;
  return status.mid(from, status.indexOf('\n', from) - from).trimmed();
}

// Ends every process whose environment names `root` as its per-user root:
// children a killed program left behind must not write there any more. As
// their subreaper we then reap them, and any other orphan that ended.
void endProcessesOf(const QString& root) {
  const QByteArray mark = "LUMO_HOME=" + root.toUtf8();
  const QByteArray self = QByteArray::number(getpid());
  for (int round = 0; round < 20; ++round) {
    std::vector<pid_t> found;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool numeric = false;
      const pid_t pid = entry.toInt(&numeric);
      if (!numeric || pid == getpid()) continue;
      const QByteArray environment = lumo::testkit::readFile("/proc/" + entry + "/environ");
      if (environment.startsWith(mark + '\0') || environment.contains('\0' + mark + '\0')) found.push_back(pid);
    }
    if (found.empty()) break;
    for (const pid_t pid : found) kill(pid, SIGKILL);
    QThread::msleep(20);
  }
  std::lock_guard<std::mutex> lock(liveMutex);
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const pid_t pid = entry.toInt(&numeric);
    if (!numeric || livePrograms.count(pid)) continue;
    const QByteArray status = lumo::testkit::readFile("/proc/" + entry + "/status");
    if (statusField(status, "PPid") == self && statusField(status, "State").startsWith('Z')) waitpid(pid, nullptr, 0);
  }
}

// A run of the program whose process id is known to the reaper above.
class TrackedProgram {
 public:
  explicit TrackedProgram(const ProgramRun& request) {
    std::lock_guard<std::mutex> lock(liveMutex);
    program_ = std::make_unique<RunningProgram>(request);
    pid_ = static_cast<pid_t>(program_->processId());
    if (pid_ > 0) livePrograms.insert(pid_);
  }
  ~TrackedProgram() {
    program_->kill();
    std::lock_guard<std::mutex> lock(liveMutex);
    program_.reset();
    livePrograms.erase(pid_);
  }
  TrackedProgram(const TrackedProgram&) = delete;
  TrackedProgram& operator=(const TrackedProgram&) = delete;
  RunningProgram* operator->() { return program_.get(); }

 private:
  std::unique_ptr<RunningProgram> program_;
  pid_t pid_ = 0;
};

// --- scenarios --------------------------------------------------------------

enum class Ending { Window, Exit };

struct Step {
  QStringList arguments;
  const char* settings = nullptr;  // path of kSettingsDocuments the settings service answers; nullptr: no service
  std::vector<std::pair<const char*, const char*>> profileEdits;  // JSON pointer, JSON text
  // The window then takes the driver update it offers (when it offers one), and its
  // installer puts the new driver on the primary card.
  bool upgrade = false;
};

struct Scenario {
  const char* name;
  const char* what;
  const char* machine;       // example profile in testbed/machines
  std::vector<Step> before;  // complete runs that leave the old content
  Step run;                  // the run that is killed
  int weight;                // share of the kills
};

Ending endingOf(const Step& step) {
  const QString first = step.arguments.isEmpty() ? QString() : step.arguments.first();
  return first.isEmpty() || first == "-by_user" || first == "-detect_qt_render" ? Ending::Window : Ending::Exit;
}

std::vector<Scenario> scenarios() {
  const Step firstCheck{{}, "/settings/a", {}};
  // The NVIDIA card got a newer driver since: the records and the switches change.
  const std::vector<std::pair<const char*, const char*>> newerDriver = {
      {"/devices/display_devices/1/driver_version", R"("31.0.15.5123")"},
      {"/devices/display_devices/1/driver_date", R"("2024-01-15")"},
      {"/dxgi/adapters/1/umd_version", R"("31.0.15.5123")"},
      {"/libraries/nvapi64.dll/driver_version", "55123"},
      {"/libraries/nvapi64.dll/branch", R"("r551_16")"}};
  return {
      {"first-check", "the window's first full check on a fresh root, fetching its settings", "hybrid-notebook", {},
       firstCheck, 4},
      {"recheck", "the window's check again after a driver update, with other settings fetched",
       "hybrid-notebook", {firstCheck}, Step{{}, "/settings/b", newerDriver}, 4},
      {"simulate", "the simulated check after a driver update", "hybrid-notebook",
       {firstCheck, Step{{"-detect_simulate_check"}, nullptr, {}}}, Step{{"-detect_simulate_check"}, nullptr, newerDriver},
       3},
      {"driver-update", "the window's first check, then its driver download, install and check again",
       "old-nvidia-driver", {}, Step{{}, kUpdateSettings, {}, true}, 3},
  };
}

// --- one run of the program -------------------------------------------------

struct Shim {
  QString library;
  QString log;       // event log
  QString versions;  // folder for every content given
  QString report;    // the event it stopped at
  long killAt = 0;   // 0: count only
  quint64 seed = 0;
};

struct RunOutcome {
  bool started = false;
  bool completed = false;  // the mode's own end: its exit code, or the window's chain and record
  bool killed = false;     // ended by our SIGKILL from outside
  bool crashed = false;    // ended by a signal: the shim's SIGKILL, or a crash of its own
  bool hung = false;
  bool updated = false;  // the window's driver update was taken and ended
  int exitCode = -1;
  qint64 ms = 0;
  QString detail;
};

class Machine {
 public:
  Machine(QString root, const Scenario& scenario) : root_(std::move(root)), scenario_(scenario) {}

  const QString& root() const { return root_; }
  QString profilePath() const { return root_ + "/machine.json"; }

  // Writes the profile as `step` sees it.
  void applyProfile(const Step& step) const {
    json profile = json::parse(lumo::testkit::readFile(lumo::testkit::machineProfile(scenario_.machine)).toStdString());
    for (const auto& [pointer, value] : step.profileEdits) profile[json::json_pointer(pointer)] = json::parse(value);
    if (step.upgrade) lumo::testkit::installOfferedDriver(profile);
    lumo::testkit::writeFile(profilePath(), QByteArray::fromStdString(profile.dump(2)));
  }

  ProgramRun request(const Step& step, const QString& settingsService) const {
    ProgramRun run;
    run.home = root_;
    run.profile = profilePath();
    run.arguments = step.arguments;
    run.environment["LUMO_TELEMETRY_URL"] = QString(kNowhere) + "/events";
    run.environment["LUMO_SETTINGS_URL"] =
        step.settings ? settingsService + step.settings : QString(kNowhere) + "/settings";
    run.environment["no_proxy"] = "127.0.0.1";
    return step.upgrade ? AtspiDesktop::accessible(run) : run;
  }

  // The window's chain ended and its record was written.
  bool windowDone() const {
    const QString trace = this->trace();
    const qsizetype end = trace.indexOf("checkFinish detect_task_type:");
    return end >= 0 && trace.indexOf("EnvDetect.json", end) >= 0;
  }

  // The driver update's check after the install ended (its record follows at once).
  bool upgradeDone() const { return trace().contains("onCheckAfterUpgradeDriverFinished"); }

  // Runs `step`. With a shim, under it; `killAfterMs` >= 0 kills from outside then.
  RunOutcome run(const Step& step, const QString& settingsService, const Shim* shim, qint64 killAfterMs = -1) const {
    QDir(root_ + "/logs").removeRecursively();
    ProgramRun request = this->request(step, settingsService);
    if (shim) {
      request.environment["LD_PRELOAD"] = shim->library;
      request.environment["LUMO_SHIM_PROGRAM"] = request.program;
      request.environment["LUMO_SHIM_ROOTS"] = root_ + "/config:" + root_ + "/testbed";
      request.environment["LUMO_SHIM_LOG"] = shim->log;
      request.environment["LUMO_SHIM_VERSIONS"] = shim->versions;
      request.environment["LUMO_SHIM_REPORT"] = shim->report;
      request.environment["LUMO_SHIM_KILL_AT"] = shim->killAt > 0 ? QString::number(shim->killAt) : QString();
      request.environment["LUMO_SHIM_SEED"] = QString::number(shim->seed);
      // Under AddressSanitizer its runtime would refuse to come after a preloaded library.
      const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
      request.environment["ASAN_OPTIONS"] = (asan.isEmpty() ? QString() : asan + ":") + "verify_asan_link_order=0";
    }
    const RunOutcome outcome = watch(request, endingOf(step) == Ending::Window, step.upgrade, shim, killAfterMs);
    endProcessesOf(root_);
    return outcome;
  }

 private:
  QString trace() const {
    QString trace;
    for (const QString& name : lumo::testkit::traceFiles(root_ + "/logs"))
      trace += QString::fromUtf8(lumo::testkit::readFile(root_ + "/logs/" + name));
    return trace;
  }

  // Presses "Upgrade the driver" on the window's page. Answers whether the page
  // showed it; a window that shows a page without it (its driver is new) answers
  // false at once, one that never comes up after its time.
  enum class Offer { Pressed, NotOffered, NoWindow };
  // Looks in short steps, so that a run killed meanwhile (`stop`) frees the bus at once.
  static Offer takeUpdate(const ProgramRun& request, const std::atomic<bool>& stop) {
    constexpr int kStepMs = 500;
    QElapsedTimer timer;
    timer.start();
    AtspiNode frame;
    while (frame.isNull()) {
      if (stop || timer.elapsed() > 40000) return Offer::NoWindow;
      std::lock_guard<std::mutex> lock(atspiMutex);
      const AtspiNode app = AtspiDesktop::waitForApp(request, kStepMs);
      if (!app.isNull()) frame = app.waitFor("frame", {}, kStepMs);
    }
    // The check has ended: its page shows the button now, or never.
    const qint64 pageFrom = timer.elapsed();
    while (timer.elapsed() - pageFrom < 5000) {
      if (stop) return Offer::NoWindow;
      std::lock_guard<std::mutex> lock(atspiMutex);
      const AtspiNode button = frame.waitFor("push button", "Upgrade the driver", kStepMs);
      if (!button.isNull()) return button.press() ? Offer::Pressed : Offer::NoWindow;
    }
    return Offer::NotOffered;
  }

  // Waits for the run's end: its exit, the window's end of checks (and of its
  // driver update), a kill from outside, or the time limit.
  RunOutcome watch(const ProgramRun& request, bool window, bool upgrade, const Shim* shim, qint64 killAfterMs) const {
    RunOutcome outcome;
    QElapsedTimer timer;
    timer.start();
    TrackedProgram program(request);
    outcome.started = program->started();
    if (!outcome.started) {
      outcome.detail = "did not start";
      return outcome;
    }
    constexpr qint64 kLimitMs = 150000;
    // Once the window is done, it goes on until the event log has been quiet a moment.
    qint64 doneAt = -1;
    qint64 logSize = -1;
    qint64 quietSince = 0;
    // The update is taken beside this watch, which goes on killing on time.
    std::optional<Offer> offer;
    std::mutex offerMutex;
    std::thread taker;
    std::atomic<bool> stopTaker{false};
    const auto offerNow = [&] {
      std::lock_guard<std::mutex> lock(offerMutex);
      return offer;
    };
    struct Join {
      std::thread& thread;
      std::atomic<bool>& stop;
      ~Join() {
        stop = true;
        if (thread.joinable()) thread.join();
      }
    } join{taker, stopTaker};
    while (true) {
      if (killAfterMs >= 0 && timer.elapsed() >= killAfterMs) {
        program->kill();
        outcome.killed = true;
        break;
      }
      if (program->waitForExit(window ? 100 : 20)) {
        outcome.crashed = program->crashed();
        outcome.exitCode = program->exitCode();
        outcome.completed = !window && !outcome.crashed;
        if (window && !outcome.crashed)
          outcome.detail = "the window ended by itself, code " + QString::number(outcome.exitCode);
        break;
      }
      if (window) {
        if (doneAt < 0 && windowDone()) {
          if (upgrade && !taker.joinable())
            taker = std::thread([&] {
              const Offer result = takeUpdate(request, stopTaker);
              std::lock_guard<std::mutex> lock(offerMutex);
              offer = result;
            });
          // With the update taken, the run's end is the check after the install.
          const std::optional<Offer> taken = offerNow();
          if (!upgrade || (taken && (*taken == Offer::NotOffered || upgradeDone()))) {
            doneAt = timer.elapsed();
            outcome.updated = upgrade && *taken == Offer::Pressed;
          }
          if (taken && *taken == Offer::NoWindow) {
            outcome.detail = "the window's page never came up on the accessibility bus";
            program->kill();
            break;
          }
        }
        const qint64 size = shim ? QFileInfo(shim->log).size() : 0;
        if (size != logSize) {
          logSize = size;
          quietSince = timer.elapsed();
        }
        if (doneAt >= 0 && timer.elapsed() - std::max(doneAt, quietSince) >= 1000) {
          outcome.completed = true;
          program->kill();
          break;
        }
      }
      if (timer.elapsed() > kLimitMs) {
        outcome.hung = true;
        outcome.detail = "no end after " + QString::number(kLimitMs / 1000) + " s";
        program->kill();
        break;
      }
    }
    outcome.ms = timer.elapsed();
    if (!outcome.completed && outcome.detail.isEmpty() && !outcome.killed)
      outcome.detail = QString::fromUtf8(program->standardError().right(1200));
    return outcome;
  }

  QString root_;
  const Scenario& scenario_;
};

// --- what the count runs learned --------------------------------------------

struct EventLine {
  QString call;
  QString path;    // as the shim showed it
  QString detail;  // the rest
};

std::vector<EventLine> readEvents(const QString& log) {
  std::vector<EventLine> events;
  for (const QByteArray& raw : lumo::testkit::readFile(log).split('\n')) {
    const QStringList parts = QString::fromUtf8(raw).split('\t');
    if (parts.size() < 4) continue;
    const long n = parts[0].toLong();
    if (n <= 0) continue;
    if (static_cast<long>(events.size()) < n) events.resize(static_cast<std::size_t>(n));
    events[static_cast<std::size_t>(n - 1)] = EventLine{parts[1], parts[2], parts[3]};
  }
  return events;
}

// The contents the shim saw given to each watched name, normalised.
std::map<QString, std::set<QByteArray>> readVersions(const QString& folder, const QString& root) {
  std::map<QString, std::set<QByteArray>> versions;
  for (const QByteArray& raw : lumo::testkit::readFile(folder + "/index").split('\n')) {
    const QString line = QString::fromUtf8(raw);
    const qsizetype space = line.indexOf('\t');
    if (space <= 0) continue;
    const QString path = line.mid(space + 1);
    if (!path.startsWith(root + "/")) continue;
    const QString relative = path.mid(root.size() + 1);
    versions[relative].insert(normalised(relative, lumo::testkit::readFile(folder + "/" + line.left(space)), root));
  }
  return versions;
}

struct Learned {
  Files old;                                       // the prepared root
  Files fresh;                                     // after a complete run
  std::set<QString> realFiles;                     // watched names of old and fresh
  std::map<QString, std::set<QByteArray>> accepted;  // normalised contents each may have
  std::vector<EventLine> events;                   // of the first count run
  std::vector<QString> eventFiles;                 // the real file each event belongs to ("" none)
  std::map<QString, std::vector<long>> eventsOfFile;  // and the other way round, 1-based
  long eventCount = 0;
  qint64 runMs = 0;
  std::vector<QString> varying;                    // files whose final content differed between count runs
};

// The real file an event path belongs to: itself, the file it is a temporary
// or lock file of ("name.XXXXXX", "name.lock", "name.tmp-…"), or empty.
QString ownerOf(const QString& relative, const std::set<QString>& realFiles) {
  if (realFiles.count(relative)) return relative;
  QString best;
  for (const QString& real : realFiles)
    if (relative.startsWith(real + ".") && real.size() > best.size()) best = real;
  return best;
}

// Which real file each event of a complete run works on. An unnamed temporary
// file (O_TMPFILE) gets its name only when it is linked into place.
void resolveEvents(Learned& learned, const QString& root) {
  std::map<QString, QString> linkedAs;  // "<dir>/<unnamed fd N>" -> the name it was linked as
  for (const EventLine& event : learned.events)
    if (event.detail.startsWith("from ") && event.detail.contains("/<unnamed fd "))
      linkedAs[event.detail.mid(5)] = event.path;
  learned.eventFiles.assign(learned.events.size(), QString());
  for (std::size_t i = 0; i < learned.events.size(); ++i) {
    QString path = learned.events[i].path;
    if (path.endsWith("/<unnamed>")) {
      // Opened: the descriptor it became shows in its next event in that folder.
      const QString folder = path.chopped(QString("/<unnamed>").size());
      for (std::size_t j = i + 1; j < learned.events.size(); ++j)
        if (learned.events[j].path.startsWith(folder + "/<unnamed fd ")) {
          path = learned.events[j].path;
          break;
        }
    }
    if (path.contains("/<unnamed fd ")) path = linkedAs.count(path) ? linkedAs[path] : QString();
    if (!path.startsWith(root + "/")) continue;
    const QString owner = ownerOf(path.mid(root.size() + 1), learned.realFiles);
    learned.eventFiles[i] = owner;
    if (!owner.isEmpty()) learned.eventsOfFile[owner].push_back(static_cast<long>(i + 1));
  }
}

// --- checking what a kill left ----------------------------------------------

struct Damage {
  QString file;
  QString why;
};

struct Check {
  std::vector<Damage> damaged;
  QStringList leftovers;  // temporary files that stayed beside their real file
};

QString describe(const QByteArray& content) {
  QByteArray head = content.left(60);
  head.replace('\n', "\\n");
  return QString("%1 bytes \"%2%3\"").arg(content.size()).arg(QString::fromUtf8(head), content.size() > 60 ? "…" : "");
}

Check checkRoot(const QString& root, const Learned& learned) {
  Check check;
  const Files after = snapshot(root);
  std::set<QString> names;
  for (const auto& [relative, content] : learned.old) names.insert(relative);
  for (const auto& [relative, content] : learned.fresh) names.insert(relative);
  for (const auto& [relative, content] : after) names.insert(relative);
  for (const QString& relative : names) {
    if (!watchedFile(relative)) continue;
    const auto now = after.find(relative);
    const bool wasThere = learned.old.count(relative) > 0;
    const bool endsThere = learned.fresh.count(relative) > 0;
    if (!learned.realFiles.count(relative)) {
      if (now == after.end()) continue;
      const QString owner = ownerOf(relative, learned.realFiles);
      if (!owner.isEmpty()) check.leftovers << relative;
      else check.damaged.push_back({relative, "a file no complete run leaves: " + describe(now->second)});
      continue;
    }
    if (now == after.end()) {
      if (wasThere && endsThere) check.damaged.push_back({relative, "missing; it was there before and after a complete run"});
      continue;
    }
    const auto accepted = learned.accepted.find(relative);
    if (accepted == learned.accepted.end() || !accepted->second.count(normalised(relative, now->second, root))) {
      QString why = "neither its old content nor one the program gives it: " + describe(now->second);
      if (now->second.isEmpty() && wasThere) why = "empty; it had content before";
      check.damaged.push_back({relative, why});
    }
  }
  return check;
}

// --- the harness ------------------------------------------------------------

struct FileFigures {
  int kills = 0;
  int damaged = 0;
};

struct ScenarioFigures {
  int trials = 0;
  int eventKills = 0;
  int externalKills = 0;
  int missed = 0;  // the run completed before its event came
  int recoveries = 0;
  int recoveryFailures = 0;
  int crashes = 0;  // runs that ended by a signal no one sent
  int leftovers = 0;
  std::map<QString, FileFigures> files;
  std::vector<QString> failures;  // damage and failed recoveries, one line each
  qint64 ms = 0;
};

struct Trial {
  std::size_t scenario;
  int number;
  quint64 seed;
};

class Harness {
 public:
  Harness(Options options, std::vector<Scenario> chosen, QString shim)
      : options_(std::move(options)), scenarios_(std::move(chosen)), shim_(std::move(shim)) {}

  int run() {
    QElapsedTimer total;
    total.start();
    work_.setAutoRemove(!options_.keep);
    std::printf("crash_consistency: seed %llu, %d kills, %d jobs%s%s\n", static_cast<unsigned long long>(options_.seed),
                options_.kills, options_.jobs, options_.keep ? ", work folder kept: " : "",
                options_.keep ? qPrintable(work_.path()) : "");
    std::fflush(stdout);
    for (const auto& [path, document] : kSettingsDocuments) settings_.serve(path, route(document));
    if (!settings_.start()) {
      std::fprintf(stderr, "cannot start the loopback settings service\n");
      return 2;
    }
    const lumo::testkit::BuiltPackage package =
        lumo::testkit::PackageBuilder(work_.path()).build(lumo::testkit::PackageKind::Exe, "551.61-driver.exe");
    if (package.path.isEmpty()) {
      std::fprintf(stderr, "cannot build the driver package\n");
      return 2;
    }
    lumo::testkit::Route packageRoute;
    packageRoute.body = lumo::testkit::readFile(package.path).toStdString();
    packageRoute.contentType = "application/octet-stream";
    settings_.serve(kPackagePath, packageRoute);
    settings_.serve(kUpdateSettings, route(updateSettings(settings_.baseUrl(), package.md5)));
    learned_.resize(scenarios_.size());
    figures_.resize(scenarios_.size());
    std::atomic<bool> learned{true};
    inParallel(scenarios_.size(), [&](std::size_t i, int) {
      if (!learn(i)) learned = false;
    });
    if (!learned) return 2;
    const std::vector<Trial> trials = plan();
    inParallel(trials.size(), [&](std::size_t t, int job) {
      runTrial(trials[t], work_.path() + "/worker" + QString::number(job));
    });
    return report(total.elapsed());
  }

 private:
  // Calls work(i, job) for every i below count, options_.jobs at a time.
  void inParallel(std::size_t count, const std::function<void(std::size_t, int)>& work) const {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int job = 0; job < options_.jobs; ++job)
      workers.emplace_back([&, job] {
        for (std::size_t i = next++; i < count; i = next++) work(i, job);
      });
    for (std::thread& worker : workers) worker.join();
  }

  static lumo::testkit::Route route(const std::string& document) {
    lumo::testkit::Route route;
    route.body = document;
    route.contentType = "application/json";
    return route;
  }

  QString settingsService() const { return QString::fromStdString(settings_.baseUrl()); }

  // Prepares the scenario's root and learns its events and contents from two complete runs.
  bool learn(std::size_t index) {
    const Scenario& scenario = scenarios_[index];
    Learned& learned = learned_[index];
    const QString root = work_.path() + "/prepare-" + scenario.name;
    Machine machine(root, scenario);
    QDir().mkpath(root + "/config");
    for (const Step& step : scenario.before) {
      machine.applyProfile(step);
      const RunOutcome outcome = machine.run(step, settingsService(), nullptr);
      if (!outcome.completed) {
        std::fprintf(stderr, "%s: a preparing run did not complete: %s\n", scenario.name, qPrintable(outcome.detail));
        return false;
      }
    }
    machine.applyProfile(scenario.run);
    learned.old = snapshot(root);

    std::map<QString, QByteArray> firstFinal;
    for (int round = 0; round < 2; ++round) {
      restore(root, learned.old);
      const QString shimFolder = work_.path() + "/learn-" + scenario.name + "-" + QString::number(round);
      QDir().mkpath(shimFolder + "/versions");
      Shim shim{shim_, shimFolder + "/events.log", shimFolder + "/versions", shimFolder + "/report", 0, 0};
      const RunOutcome outcome = machine.run(scenario.run, settingsService(), &shim);
      if (outcome.completed && scenario.run.upgrade && !outcome.updated) {
        std::fprintf(stderr, "%s: the window offered no driver update\n", scenario.name);
        return false;
      }
      if (!outcome.completed) {
        std::fprintf(stderr, "%s: a complete run under the shim did not complete: %s\n", scenario.name,
                     qPrintable(outcome.detail));
        return false;
      }
      const Files fresh = snapshot(root);
      for (const auto& [relative, contents] : readVersions(shim.versions, root))
        learned.accepted[relative].insert(contents.begin(), contents.end());
      for (const auto& [relative, content] : fresh) {
        if (!watchedFile(relative)) continue;
        const QByteArray normal = normalised(relative, content, root);
        learned.accepted[relative].insert(normal);
        if (round == 0) firstFinal[relative] = normal;
        else if (firstFinal.count(relative) && firstFinal[relative] != normal) learned.varying.push_back(relative);
      }
      if (round == 0) {
        learned.fresh = fresh;
        learned.events = readEvents(shim.log);
        learned.eventCount = static_cast<long>(learned.events.size());
        learned.runMs = outcome.ms;
      }
    }
    for (const auto& [relative, content] : learned.old)
      if (watchedFile(relative)) learned.accepted[relative].insert(normalised(relative, content, root));
    for (const Files* files : {&learned.old, &learned.fresh})
      for (const auto& [relative, content] : *files)
        if (watchedFile(relative)) learned.realFiles.insert(relative);
    resolveEvents(learned, root);
    if (learned.eventCount == 0) {
      std::fprintf(stderr, "%s: the shim saw no file event: is it loaded into the program?\n", scenario.name);
      return false;
    }
    // A file of ours written behind the shim's back could never be killed in its write
    // (the machine state is also written by stand-in processes, which the shim leaves alone).
    for (const QString& relative : learned.realFiles) {
      if (!relative.startsWith("config/")) continue;
      const auto before = learned.old.find(relative);
      const auto after = learned.fresh.find(relative);
      const bool changed = before == learned.old.end() || after == learned.fresh.end() || before->second != after->second;
      if (changed && !learned.eventsOfFile.count(relative)) {
        std::fprintf(stderr, "%s: %s changed without a file event the shim saw\n", scenario.name, qPrintable(relative));
        return false;
      }
    }
    if (!checkerRefusesDamage(learned, root, scenario.name)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    std::printf("%s: %ld file events in a complete run of %.1f s; files written:", scenario.name, learned.eventCount,
                learned.runMs / 1000.0);
    for (const QString& relative : learned.realFiles) {
      const auto before = learned.old.find(relative);
      const auto after = learned.fresh.find(relative);
      const bool changed = before == learned.old.end() || after == learned.fresh.end() || before->second != after->second;
      if (changed) std::printf(" %s", qPrintable(relative));
    }
    std::printf("\n");
    std::fflush(stdout);
    // A content that differs between complete runs would read as damage after a kill.
    for (const QString& relative : learned.varying)
      std::fprintf(stderr, "%s: %s differs between two complete runs beyond its known varying fields\n", scenario.name,
                   qPrintable(relative));
    return learned.varying.empty();
  }

  // The root holds a complete run's files: the check must pass them, and must
  // refuse each written file cut short or gone.
  bool checkerRefusesDamage(const Learned& learned, const QString& root, const char* name) {
    if (!checkRoot(root, learned).damaged.empty()) {
      std::fprintf(stderr, "%s: the check refuses a complete run's own files\n", name);
      return false;
    }
    for (const QString& relative : learned.realFiles) {
      const auto fresh = learned.fresh.find(relative);
      if (fresh == learned.fresh.end() || fresh->second.isEmpty()) continue;
      const QString path = root + "/" + relative;
      const auto refused = [&] {
        const std::vector<Damage> damaged = checkRoot(root, learned).damaged;
        return damaged.size() == 1 && damaged.front().file == relative;
      };
      lumo::testkit::writeFile(path, fresh->second.left(fresh->second.size() / 2));
      const bool torn = refused();
      QFile::remove(path);
      const bool gone = !learned.old.count(relative) || refused();
      lumo::testkit::writeFile(path, fresh->second);
      if (!torn || !gone) {
        std::fprintf(stderr, "%s: the check passes %s %s\n", name, qPrintable(relative), torn ? "missing" : "cut short");
        return false;
      }
    }
    return true;
  }

  // Spreads the kills over the scenarios by weight, in a fixed order.
  std::vector<Trial> plan() const {
    int weights = 0;
    for (const Scenario& scenario : scenarios_) weights += scenario.weight;
    std::vector<int> counts(scenarios_.size(), 0);
    int given = 0;
    for (std::size_t i = 0; i < scenarios_.size(); ++i) {
      counts[i] = options_.kills * scenarios_[i].weight / std::max(weights, 1);
      given += counts[i];
    }
    for (std::size_t i = 0; given < options_.kills; i = (i + 1) % scenarios_.size(), ++given) ++counts[i];
    std::vector<Trial> trials;
    std::mt19937_64 seeds(options_.seed);
    for (std::size_t i = 0; i < scenarios_.size(); ++i)
      for (int n = 0; n < counts[i]; ++n) trials.push_back({i, n + 1, seeds()});
    // Mixed, so that the long window runs spread over the jobs and a run cut short has every scenario.
    std::shuffle(trials.begin(), trials.end(), seeds);
    return trials;
  }

  // The real file the event a kill run stopped at belongs to.
  static QString fileOfEvent(const Learned& learned, const QString& root, long n, const QString& shown) {
    // An unnamed file has no name yet: the complete run's same event says what it became.
    if (shown.contains("/<unnamed")) {
      const QString file = n >= 1 && n <= learned.eventCount ? learned.eventFiles[static_cast<std::size_t>(n - 1)] : QString();
      return file.isEmpty() ? "(unnamed temporary file)" : file;
    }
    if (!shown.startsWith(root + "/")) return shown;
    const QString relative = shown.mid(root.size() + 1);
    const QString owner = ownerOf(relative, learned.realFiles);
    return owner.isEmpty() ? relative : owner;
  }

  void runTrial(const Trial& trial, const QString& root) {
    const Scenario& scenario = scenarios_[trial.scenario];
    const Learned& learned = learned_[trial.scenario];
    std::mt19937_64 random(trial.seed);
    Machine machine(root, scenario);
    restore(root, learned.old);
    const QString shimFolder = root + "-shim";
    QDir(shimFolder).removeRecursively();
    QDir().mkpath(shimFolder + "/versions");
    Shim shim{shim_, shimFolder + "/events.log", shimFolder + "/versions", shimFolder + "/report", 0, random()};

    // A quarter of the kills come from outside at a random moment; the rest at a random event.
    const bool external = random() % 4 == 0 || learned.eventCount == 0;
    qint64 killAfter = -1;
    if (external) killAfter = static_cast<qint64>(random() % static_cast<quint64>(std::max<qint64>(learned.runMs, 1)));
    else if (random() % 2 == 0 || learned.eventsOfFile.empty())
      shim.killAt = 1 + static_cast<long>(random() % static_cast<quint64>(learned.eventCount));
    else {
      // Every file its share, however few events it has beside a file written many times.
      auto file = learned.eventsOfFile.begin();
      std::advance(file, static_cast<long>(random() % learned.eventsOfFile.size()));
      shim.killAt = file->second[random() % file->second.size()];
    }

    const RunOutcome outcome = machine.run(scenario.run, settingsService(), &shim, killAfter);
    QString landed;
    bool missed = false;
    // A run that ended by a signal neither we nor the shim sent crashed by itself.
    bool crashedByItself = false;
    if (external) {
      landed = "(external kill)";
      missed = !outcome.killed;
      crashedByItself = missed && outcome.crashed;
    } else {
      const QString report = QString::fromUtf8(lumo::testkit::readFile(shim.report)).trimmed();
      if (report.isEmpty()) {
        missed = true;
        crashedByItself = outcome.crashed;
      } else {
        const QStringList parts = report.split('\t');
        landed = fileOfEvent(learned, root, parts.value(0).toLong(), parts.value(3));
      }
    }
    const Check check = checkRoot(root, learned);
    const QString where = QString("%1 #%2 (seed %3, %4)")
                              .arg(scenario.name)
                              .arg(trial.number)
                              .arg(trial.seed)
                              .arg(external ? QString("external kill at %1 ms").arg(killAfter)
                                            : QString("event %1 of %2").arg(shim.killAt).arg(learned.eventCount));
    const QString reportLine = QString::fromUtf8(lumo::testkit::readFile(shim.report)).trimmed().replace('\t', ' ');

    // The program once more, normally, on what the kill left.
    const RunOutcome recovery = machine.run(scenario.run, settingsService(), nullptr);

    std::lock_guard<std::mutex> lock(mutex_);
    ScenarioFigures& figures = figures_[trial.scenario];
    ++figures.trials;
    figures.ms += outcome.ms + recovery.ms;
    if (missed) ++figures.missed;
    else if (external) ++figures.externalKills;
    else ++figures.eventKills;
    if (!missed) ++figures.files[landed].kills;
    figures.leftovers += static_cast<int>(check.leftovers.size());
    if (crashedByItself) {
      ++figures.crashes;
      figures.failures.push_back(where + ": the program crashed by itself: " + outcome.detail);
    }
    for (const Damage& damage : check.damaged) {
      ++figures.files[damage.file].damaged;
      figures.failures.push_back(where + ": " + damage.file + ": " + damage.why + (reportLine.isEmpty() ? "" : " [stopped at: " + reportLine + "]"));
    }
    ++figures.recoveries;
    if (!recovery.completed) {
      ++figures.recoveryFailures;
      figures.failures.push_back(where + ": the next normal run did not complete: " +
                                 (recovery.hung ? recovery.detail
                                                : QString("exit code %1%2 %3")
                                                      .arg(recovery.exitCode)
                                                      .arg(recovery.killed ? " (killed)" : "")
                                                      .arg(recovery.detail)));
    }
    const int done = ++trialsDone_;
    if (!options_.verbose && done % 50 == 0) {
      std::printf("  %d kills done\n", done);
      std::fflush(stdout);
    }
    if (options_.verbose) {
      std::printf("  %s -> %s%s%s\n", qPrintable(where), missed ? "missed" : qPrintable(landed),
                  check.damaged.empty() ? "" : ", DAMAGED", recovery.completed ? "" : ", recovery failed");
      std::fflush(stdout);
    }
  }

  int report(qint64 totalMs) {
    int damaged = 0;
    int failedRecoveries = 0;
    int crashes = 0;
    QStringList untested;  // scenarios whose kills did not test what they should
    std::printf("\n");
    for (std::size_t i = 0; i < scenarios_.size(); ++i) {
      const ScenarioFigures& figures = figures_[i];
      std::printf("%s (%s): %d kills: %d at a file event, %d from outside, %d missed; next runs completed %d of %d; "
                  "temporary files left beside their file %d\n",
                  scenarios_[i].name, scenarios_[i].what, figures.trials, figures.eventKills, figures.externalKills,
                  figures.missed, figures.recoveries - figures.recoveryFailures, figures.recoveries, figures.leftovers);
      std::printf("    %-44s %6s %8s\n", "file", "kills", "damaged");
      std::set<QString> files;
      for (const auto& [file, f] : figures.files) files.insert(file);
      for (const QString& file : learned_[i].realFiles) files.insert(file);
      for (const QString& file : files) {
        const auto found = figures.files.find(file);
        const FileFigures f = found == figures.files.end() ? FileFigures{} : found->second;
        std::printf("    %-44s %6d %8d\n", qPrintable(file), f.kills, f.damaged);
        damaged += f.damaged;
      }
      failedRecoveries += figures.recoveryFailures;
      crashes += figures.crashes;
      for (const QString& failure : figures.failures) std::printf("  FAILED %s\n", qPrintable(failure));
      // Kills that mostly came too late, or none at a file event, prove nothing.
      if (figures.missed * 2 > figures.trials || (figures.trials >= 4 && figures.eventKills == 0)) {
        std::printf("  FAILED %s: %d of %d kills missed, %d at a file event\n", scenarios_[i].name, figures.missed,
                    figures.trials, figures.eventKills);
        untested << scenarios_[i].name;
      }
    }
    std::printf("\ndamaged files: %d, failed next runs: %d, crashes: %d, scenarios not tested: %d, seed %llu, %.1f s\n",
                damaged, failedRecoveries, crashes, static_cast<int>(untested.size()),
                static_cast<unsigned long long>(options_.seed), totalMs / 1000.0);
    return damaged == 0 && failedRecoveries == 0 && crashes == 0 && untested.isEmpty() ? 0 : 1;
  }

  Options options_;
  std::vector<Scenario> scenarios_;
  QString shim_;
  QTemporaryDir work_{QDir::tempPath() + "/lumo-crash-XXXXXX"};
  lumo::testkit::LoopbackHttpServer settings_;
  std::vector<Learned> learned_;
  std::vector<ScenarioFigures> figures_;
  int trialsDone_ = 0;
  std::mutex mutex_;
};

int usage() {
  std::fprintf(stderr, "usage: crash_consistency [--kills N] [--seed S] [--scenario NAME] [--jobs J] [--verbose] [--keep]\n");
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  Options options;
  const QStringList arguments = application.arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    const auto value = [&]() -> std::optional<QString> {
      if (i + 1 >= arguments.size()) return std::nullopt;
      return arguments[++i];
    };
    bool ok = true;
    if (argument == "--kills") {
      const auto v = value();
      options.kills = v ? v->toInt(&ok) : -1;
      ok = ok && options.kills >= 0;
    } else if (argument == "--seed") {
      const auto v = value();
      options.seed = v ? v->toULongLong(&ok) : 0;
      ok = ok && v.has_value();
      options.seedGiven = true;
    } else if (argument == "--scenario") {
      const auto v = value();
      ok = v.has_value();
      if (v) options.scenario = *v;
    } else if (argument == "--jobs") {
      const auto v = value();
      options.jobs = v ? v->toInt(&ok) : 0;
      ok = ok && options.jobs >= 1;
    } else if (argument == "--verbose") {
      options.verbose = true;
    } else if (argument == "--keep") {
      options.keep = true;
    } else {
      ok = false;
    }
    if (!ok) return usage();
  }
  if (!options.seedGiven) options.seed = std::random_device{}();

  std::vector<Scenario> chosen;
  for (Scenario& scenario : scenarios())
    if (options.scenario.isEmpty() || options.scenario == scenario.name) chosen.push_back(std::move(scenario));
  if (chosen.empty()) {
    std::fprintf(stderr, "no scenario named %s; there are:", qPrintable(options.scenario));
    for (const Scenario& scenario : scenarios()) std::fprintf(stderr, " %s", scenario.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  if (!lumo::testkit::becomeSubreaper()) {
    std::fprintf(stderr, "cannot become the subreaper of the runs\n");
    return 2;
  }
  const QString shim = QStringLiteral(LUMO_KILL_SHIM);
  if (!QFileInfo(shim).isFile()) {
    std::fprintf(stderr, "the kill shim %s is not built\n", qPrintable(shim));
    return 2;
  }
  return Harness(std::move(options), std::move(chosen), shim).run();
}
