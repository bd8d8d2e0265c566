// A full check of an example machine with every switch on, through the real
// chain: sequencer, detectors, records, configuration files, result file,
// trace log and telemetry hand-over. Its peer, run side by side, does the same
// work without the chain: the very child processes the chain started (render
// probes of the program, daemon commands), started back to back by the same
// launchers, with the same one-second pause per check.
//
//   tests/kit/with-xvfb.sh build/bin/detection_bench [rounds] [profile.json]
//
// Per round it prints the chain's wall time, the pause, the children's own
// run time (start to exit, as the chain's launcher saw it) and what the chain
// adds on top of both; then the peer's wall time and the ratio of the two.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "bench/Spread.h"
#include "app/ProcessHelper.h"
#include "detectors/CoreDetectorContext.h"
#include "detectors/DetectorBase.h"
#include "detectors/DetectorManager.h"
#include "detectors/ResultFile.h"
#include "platform/LumoConfig.h"
#include "platform/Processes.h"
#include "settings/LumoDetectorSettings.h"
#include "settings/SettingsService.h"
#include "system_wrappers/TraceLog.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Child {
  bool probe = false;
  std::string what;                    // probe flag or daemon command
  std::vector<std::string> arguments;  // a child of the program with these arguments, when not empty
};

std::string programPath() { return LumoConfig::path::getAppDirPath().toStdString() + "/lumodetector"; }
std::string daemonPath() {
  return LumoConfig::path::getAppDirPath().toStdString() + "/" + platform::executableFileName("kxdaemon");
}

// The real context, except that probes start the program (not this bench)
// and every child is timed and remembered.
class TimedContext : public CoreDetectorContext {
 public:
  std::uint32_t runSelfProbe(const char* flag) override {
    const auto start = Clock::now();
    const std::uint32_t code = process_helper::runProbeProcess(programPath(), flag);
    note({true, flag, {}}, Clock::now() - start);
    return code;
  }
  int runSelfChild(const std::vector<std::string>& arguments, int& exitCode) override {
    const auto start = Clock::now();
    const int status = process_helper::runOwnedProcess(programPath(), arguments, exitCode);
    note({false, {}, arguments}, Clock::now() - start);
    return status;
  }
  int runDaemonCommand(const std::wstring& command, int& exitCode) override {
    const auto start = Clock::now();
    const int status = process_helper::runDaemonCommand(daemonPath(), command, exitCode);
    note({false, QString::fromStdWString(command).toStdString(), {}}, Clock::now() - start);
    return status;
  }

  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    children.clear();
    childTime = {};
  }

  std::vector<Child> children;
  Clock::duration childTime{};

 private:
  void note(Child child, Clock::duration took) {
    std::lock_guard<std::mutex> lock(mutex_);
    children.push_back(std::move(child));
    childTime += took;
  }
  std::mutex mutex_;
};

double runChain(DetectorManager& manager) {
  bool ended = false;
  auto connection = QObject::connect(&manager, &DetectorManager::finished, [&] { ended = true; });
  const auto start = Clock::now();
  manager.CheckAll();
  while (!ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  writeResultFile(LumoDetectorSettings::instance().GetEnvDetectFilePath(), manager.getAllDetectors());
  const double wall = seconds(Clock::now() - start);
  QObject::disconnect(connection);
  return wall;
}

double runPeer(const std::vector<Child>& children, int checks, std::chrono::milliseconds pause) {
  const auto start = Clock::now();
  for (int i = 0; i < checks; ++i) std::this_thread::sleep_for(pause);
  for (const Child& child : children) {
    if (!child.arguments.empty()) {
      int exitCode = 0;
      process_helper::runOwnedProcess(programPath(), child.arguments, exitCode);
    } else if (child.probe) {
      process_helper::runProbeProcess(programPath(), child.what.c_str());
    } else {
      int exitCode = 0;
      process_helper::runDaemonCommand(daemonPath(), QString::fromStdString(child.what).toStdWString(), exitCode);
    }
  }
  return seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char* argv[]) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string profile =
      argc > 2 ? argv[2] : std::string(LUMO_SOURCE_DIR) + "/testbed/machines/healthy-desktop.json";
  QTemporaryDir home;
  setenv("LUMO_HOME", home.path().toUtf8().constData(), 1);
  setenv("LUMO_MACHINE_PROFILE", profile.c_str(), 1);
  setenv("LUMO_TELEMETRY_URL", "http://127.0.0.1:9/t", 1);
  setenv("LUMO_TELEMETRY_NEW_URL", "http://127.0.0.1:9/t", 1);
  setenv("LUMO_SETTINGS_URL", "http://127.0.0.1:9/s", 1);

  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QString::fromUtf8(LumoConfig::product::ORGANIZATIONNAME));
  QCoreApplication::setApplicationName(QString::fromUtf8(LumoConfig::product::NAME));
  InitTrace("LumoDetector", kTraceOutputFile, nullptr);

  const QString config = LumoConfig::path::getConfigPath();
  QDir().mkpath(config);
  QFile cache(config + "/settings_cache.json");
  cache.open(QIODevice::WriteOnly);
  cache.write(R"({"feature_gray_config": {"checkVideoDriverSwitch265": 1, "checkLumoDectorSwitch": 1,
    "checkLumoHwSwitch": 1, "checkQt6RenderEnvSwitch": 1, "checkOpenglVersionSwitch": 1,
    "check_cbr_encode_switch": 1, "checkIntelDiscreteCardSwitch": 1, "checkNvSettingSwitch": 1,
    "checkNvidiaGSyncSwitch": 1, "checkUnknowDeviceSwitch": 1}})");
  cache.close();
  settings::initSettings({config.toStdString()});

  auto context = std::make_shared<TimedContext>();
  DetectorManager manager(nullptr, context);
  std::printf("full check on %s, %d rounds\n", profile.c_str(), rounds);
  std::printf("%5s %9s %7s %9s %9s %9s %10s %9s %7s\n", "round", "chain s", "pause s", "child s", "added ms",
              "added %", "ms/check", "peer s", "ratio");
  // The first round warms the caches of both sides and is not counted; after
  // it the side that runs first alternates.
  std::vector<double> added, perCheck, ratios;
  for (int round = 0; round <= rounds; ++round) {
    const bool peerFirst = round % 2 == 0;
    double peer = 0;
    if (peerFirst && !context->children.empty())
      peer = runPeer(context->children, static_cast<int>(manager.getAllDetectors().size()), context->pacing());
    context->reset();
    const double chain = runChain(manager);
    const int checks = static_cast<int>(manager.getAllDetectors().size());
    const double pause = checks * std::chrono::duration<double>(context->pacing()).count();
    const double children = seconds(context->childTime);
    const double extra = chain - pause - children;
    if (!peerFirst || peer == 0) peer = runPeer(context->children, checks, context->pacing());
    if (round == 0) continue;
    added.push_back(100.0 * extra / (pause + children));
    perCheck.push_back(1000.0 * extra / checks);
    ratios.push_back(chain / peer);
    std::printf("%5d %9.3f %7.1f %9.3f %9.1f %8.2f%% %10.1f %9.3f %7.3f   (%zu children, %s first)\n", round, chain,
                pause, children, 1000.0 * extra, added.back(), perCheck.back(), peer, ratios.back(),
                context->children.size(), peerFirst ? "peer" : "chain");
  }
  const Spread a = spread(added), p = spread(perCheck), r = spread(ratios);
  std::printf("added by the chain: median %.2f%% (min %.2f%%, max %.2f%%) of pause + children\n", a.median, a.low,
              a.high);
  std::printf("added per check: median %.1f ms (min %.1f, max %.1f), engine calls in the checks included\n",
              p.median, p.low, p.high);
  std::printf("chain / peer wall time: median %.3f (min %.3f, max %.3f)\n", r.median, r.low, r.high);
  FlushTrace(2000);
  std::fflush(stdout);
  std::_Exit(0);  // the coordinator and the trace writer are process-wide and never torn down
}
