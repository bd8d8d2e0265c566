#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

class EventTraceBaseTask;
class FileLoader;
class GpuBugListCache;
class GpuBugListCheck;
class GpuBugListHost;

// Fetches the GPU driver bug list once per process and runs the check on it.
// The download starts early (Init, on the application's thread); the check
// (DoCheck, on a worker) waits a bounded time for it; a download that failed
// or ran out of time is replaced by the copy bundled with the program, while a
// downloaded list that cannot be read gives no results at all.
class GpuBugListMgr : public QObject {
  Q_OBJECT

 public:
  enum BugListDownloadState : std::int32_t { Idle = 0, Downloading = 1, Finished = 2, Failed = 3 };
  using Reporter = std::function<void(std::shared_ptr<EventTraceBaseTask>)>;

  // Everything the manager reaches outside itself; programEnvironment() is the real one.
  struct Environment {
    std::function<bool()> listSwitch;          // the bug-list switch
    std::function<QString()> listUrl;          // where the list is served
    std::function<QString()> downloadDir;      // folder the download lands in
    std::function<QString()> bundledListPath;  // the copy shipped with the program
    Reporter report;                           // telemetry
    GpuBugListCache* cache = nullptr;
    std::chrono::milliseconds waitLimit{10000};
    int downloadTimeoutMs = 20000;
  };
  static Environment programEnvironment();

  // Created on first use on the application's thread, never destroyed.
  static GpuBugListMgr& instance();
  explicit GpuBugListMgr(Environment environment, QObject* parent = nullptr);
  ~GpuBugListMgr() override;

  // Starts the download when the switch is on. Call on this object's thread.
  void Init();
  // Waits for a running download (bounded), then evaluates the list.
  void DoCheck(bool simulate, GpuBugListHost& host);

  // The check's result object; {} before any check has run.
  nlohmann::json resultJson() const;
  BugListDownloadState downloadState() const {
    return static_cast<BugListDownloadState>(config_download_state_.load());
  }

 private:
  void ReqConfigFile_();
  void onLoadFinish();
  void onLoadError();
  void reportResult(bool success, const char* reason);

  Environment env_;
  std::atomic<std::int32_t> config_download_state_{Idle};
  QString gpu_bug_list_config_url_;   // this object's thread only
  QString gpu_bug_list_config_path_;  // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable condition_;
  FileLoader* loader_ = nullptr;  // child, created on the first request

  mutable std::mutex checkMutex_;  // one check at a time; guards check_
  // "class": the check kind of the same name (an enumerator) may be in scope where this is included.
  std::unique_ptr<class GpuBugListCheck> check_;
};
