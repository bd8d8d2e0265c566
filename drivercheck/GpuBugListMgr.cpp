/*
 * Manages the remote bug list for the whole process: it downloads the list into the temporary
 * download directory and runs GpuBugListCheck on whichever list is available. Init reads the
 * switch and address and starts a FileLoader. The loader's finish and error slots move an atomic
 * state from Downloading to Finished or Failed under mutex_ and wake DoCheck. DoCheck waits up to
 * waitLimit, falls back to the bundled list on failure, timeout or no request, and runs the check
 * under checkMutex_. All outside access goes through Environment callables, which
 * programEnvironment fills from the program's settings, paths and telemetry.
 */
#include "drivercheck/GpuBugListMgr.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QUrl>

#include "drivercheck/FileLoader.h"
#include "drivercheck/GpuBugListCache.h"
#include "drivercheck/GpuBugListCheck.h"
#include "platform/LumoConfig.h"
#include "settings/LumoDetectorSettings.h"
#include "system_wrappers/TraceLog.h"
#include "telemetry/CheckResultEvents.h"
#include "telemetry/EventTraceManager.h"

namespace {

constexpr char kConfigName[] = "gpu_driver_bug_list";

}  // namespace

GpuBugListMgr::Environment GpuBugListMgr::programEnvironment() {
  Environment env;
  env.listSwitch = [] { return LumoDetectorSettings::instance().GpuBugListSwitch(); };
  env.listUrl = [] { return LumoDetectorSettings::instance().GetGpuDriverBugListUrl(); };
  env.downloadDir = [] { return LumoConfig::path::getTempDownloadDir(); };
  env.bundledListPath = [] {
    return LumoConfig::path::getAppDirPath() + QStringLiteral("/Resources/gpu_driver_bug_list.json");
  };
  env.report = [](std::shared_ptr<EventTraceBaseTask> event) {
    EventTraceManager::instance()->addTask(std::move(event), false);
  };
  env.cache = &GpuBugListCache::instance();
  return env;
}

GpuBugListMgr& GpuBugListMgr::instance() {
  // The static local is initialised once even when several threads call instance() concurrently.
  static GpuBugListMgr* const manager = [] {
    auto* created = new GpuBugListMgr(programEnvironment());
    // The loader's answers arrive through the application's event loop.
    if (QCoreApplication* app = QCoreApplication::instance()) created->moveToThread(app->thread());
    return created;
  }();
  return *manager;
}

GpuBugListMgr::GpuBugListMgr(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
  // A null cache falls back to the process-wide one.
  if (!env_.cache) env_.cache = &GpuBugListCache::instance();
}

GpuBugListMgr::~GpuBugListMgr() = default;

void GpuBugListMgr::Init() {
  if (!env_.listSwitch()) return;  // the switch reader logs the value
  gpu_bug_list_config_url_ = env_.listUrl();
  LUMO_INFO("gpu_bug_list_config_url_:%s", gpu_bug_list_config_url_.toUtf8().constData());
  // The state is never set back to Idle here, so once a download has started, later Init calls
  // keep the stored path and ReqConfigFile_ only logs.
  if (config_download_state_.load() == Idle) {
    std::lock_guard<std::mutex> lock(mutex_);
    gpu_bug_list_config_path_.clear();
  }
  ReqConfigFile_();
}

void GpuBugListMgr::ReqConfigFile_() {
  const std::int32_t state = config_download_state_.load();
  if (state != Idle) {
    LUMO_INFO("config_download_state_:%d", state);
    return;
  }
  if (gpu_bug_list_config_url_.isEmpty()) {
    LUMO_WARN("gpu_bug_list_config_url_ is empty");
    return;
  }
  const QString dir = env_.downloadDir();
  const QString fileName = QUrl(gpu_bug_list_config_url_).fileName();
  // The file name is the last path segment of the address; without a directory or a name nothing
  // is downloaded and the state stays Idle.
  const QString path = dir.isEmpty() || fileName.isEmpty() ? QString() : QDir(dir).absoluteFilePath(fileName);
  if (path.isEmpty()) {
    LUMO_WARN("gpu_bug_list_config_path_ is empty");
    return;
  }
  QDir().mkpath(dir);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The path is stored before the state becomes Downloading, so a waiting DoCheck finds it set.
    gpu_bug_list_config_path_ = path;
  }
  std::int32_t expected = Idle;
  // The compare-exchange lets only one caller start the download when two get past the Idle check
  // together.
  if (!config_download_state_.compare_exchange_strong(expected, Downloading)) {
    LUMO_INFO("config_download_state_:%d", expected);
    return;
  }
  if (!loader_) {
    // The loader is created once and owned through the Qt parent; setMaxSize bounds the download
    // by kMaxListBytes.
    loader_ = new FileLoader(this);
    loader_->setMaxSize(GpuBugListCheck::kMaxListBytes);
    connect(loader_, &FileLoader::loadFinish, this, &GpuBugListMgr::onLoadFinish);
    connect(loader_, &FileLoader::loadError, this, &GpuBugListMgr::onLoadError);
  }
  loader_->setUrl(gpu_bug_list_config_url_);
  loader_->setFilePath(path);
  LUMO_INFO("download gpu_driver_bug_list start url:%s path:%s", gpu_bug_list_config_url_.toUtf8().constData(),
            path.toUtf8().constData());
  auto request = std::make_shared<EnvConfigRequest>();
  request->fill(kConfigName, gpu_bug_list_config_url_.toStdString());
  env_.report(std::move(request));
  loader_->start({}, env_.downloadTimeoutMs);
}

void GpuBugListMgr::reportResult(bool success, const char* reason) {
  auto event = std::make_shared<EnvDetectorSettingsResult>();
  event->fill(success, 0, reason, kConfigName);
  env_.report(std::move(event));
}

void GpuBugListMgr::onLoadFinish() {
  LUMO_INFO("download finish");
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::int32_t expected = Downloading;
    // The change is made under mutex_, so it cannot slip in between DoCheck's predicate test and
    // its wait, and the wakeup is not lost.
    changed = config_download_state_.compare_exchange_strong(expected, Finished);
  }
  // After the check gave up waiting the run has its answer already.
  if (!changed) {
    LUMO_INFO("config_download_state_:%d", config_download_state_.load());
    return;
  }
  reportResult(true, "");
  condition_.notify_all();
}

void GpuBugListMgr::onLoadError() {
  LUMO_WARN("download error");
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::int32_t expected = Downloading;
    changed = config_download_state_.compare_exchange_strong(expected, Failed);
    // The bundled path is set in the same locked step that records the failure, so a woken DoCheck
    // reads it.
    if (changed) gpu_bug_list_config_path_ = env_.bundledListPath();
  }
  if (!changed) {
    LUMO_INFO("config_download_state_:%d", config_download_state_.load());
    return;
  }
  reportResult(false, "unknown");
  condition_.notify_all();
}

void GpuBugListMgr::DoCheck(bool simulate, GpuBugListHost& host) {
  // The state is read once; Finished and Failed skip the wait and use the stored path.
  const std::int32_t state = config_download_state_.load();
  LUMO_INFO("config_download_state_:%d", state);
  const QString bundled = env_.bundledListPath();
  QString path;
  bool timedOut = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state == Downloading) {
      LUMO_INFO("DoCheck config_download_state_:%d", state);
      const bool done = condition_.wait_for(lock, env_.waitLimit, [this] {
        const std::int32_t now = config_download_state_.load();
        return now == Finished || now == Failed;
      });
      std::int32_t expected = Downloading;
      // Only the winner of this exchange reports a timeout; a later onLoadFinish or onLoadError
      // then finds the state changed and does nothing.
      if (!done && config_download_state_.compare_exchange_strong(expected, Failed)) {
        timedOut = true;
        gpu_bug_list_config_path_ = bundled;
      }
    } else if (state == Idle) {
      // Never requested (switch off, or no address): nothing to wait for or to report.
      LUMO_INFO("gpu_driver_bug_list not requested, use %s", bundled.toUtf8().constData());
      gpu_bug_list_config_path_ = bundled;
    }
    path = gpu_bug_list_config_path_;
  }
  // Reporting happens after mutex_ is released.
  if (timedOut) reportResult(false, "timeout");
  // Any path still empty falls back to the bundled list.
  if (path.isEmpty()) path = bundled;

  GpuBugListCache& cache = *env_.cache;
  cache.setSimulate(simulate);
  // checkMutex_ serialises runs and guards check_ against concurrent resultJson calls.
  std::lock_guard<std::mutex> lock(checkMutex_);
  // The check object is kept between runs so resultJson can read the last run's results.
  if (!check_) check_ = std::make_unique<GpuBugListCheck>(cache);
  check_->setConfigFilePath(path);
  // A downloaded list that cannot be read ends the run with no results: the
  // bundled copy may be older than the list behind the current cache, and
  // evaluating it would withdraw what that newer list applied.
  if (check_->doCheck(simulate, host)) cache.WriteCacheToFile();
}

nlohmann::json GpuBugListMgr::resultJson() const {
  std::lock_guard<std::mutex> lock(checkMutex_);
  // Before any run finishes, callers get an empty object rather than an error.
  if (!check_ || !check_->hasRun()) return nlohmann::json::object();
  return check_->resultJson();
}
