/*
 * Holds the settings documents and builds from them the eight views that reads choose between.
 * init loads a start-up document from the cache file. A single worker thread runs queued full and
 * specific fetches: each posts a request through the session's network object, replaces the fresh
 * document or records specific values, rewrites the cache, sends a tracking event and reports to
 * the update callback. Every document change happens under stateMutex_ and ends in
 * rebuildViewsLocked, which rebuilds all views and advances the generation that per-thread caches
 * watch. Log lines and tracking events sent before their adapter is set wait in bounded queues.
 */
#include "settings/SettingsStore.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <chrono>
#include <exception>

#include "settings/SettingsDocument.h"
#include "system_wrappers/WholeFile.h"

namespace settings {

using nlohmann::json;

namespace {

constexpr char kTag[] = "settings";
constexpr char kUpdateEvent[] = "settings_update_result";
constexpr char kDeviceInfoSwitch[] = "feature_gray_config.enable_device_info_settings_param";
// These cap the lines and events kept while no logger or tracking object is set; once a cap is
// reached, the oldest entry is dropped first.
constexpr std::size_t kMaxPendingLines = 64;
constexpr std::size_t kMaxPendingEvents = 32;
// Used when the session's timeoutMs is zero or negative.
constexpr int kDefaultTimeoutMs = 15000;

// Allocated once and never freed, so the references that view and threadView return to it stay
// valid even late in process shutdown.
const std::shared_ptr<const json>& emptyDocument() {
  static const auto* empty = new std::shared_ptr<const json>(std::make_shared<const json>(json::object()));
  return *empty;
}

QString cachePath(const std::string& directory) {
  return QString::fromStdString(directory) + "/" + QString::fromUtf8(kCacheFileName);
}

}  // namespace

const std::vector<std::string>& deviceDescriptionParamKeys() {
  static const auto* keys = new std::vector<std::string>{"pc_gl_vendor",           "pc_gl_version", "opengl_version",
                                                         "nv_driver_branch_version", "cpu_score",     "gpu_score"};
  return *keys;
}

SettingsStore& SettingsStore::instance() {
  // Never destroyed: the worker thread and late readers may outlive static destruction.
  static SettingsStore* store = [] {
    auto* created = new SettingsStore();
    std::lock_guard<std::mutex> lock(created->stateMutex_);
    // The views are built before any caller can reach the store, so reads made before initSettings
    // answer from the empty object rather than from null slots.
    created->startup_ = emptyDocument();
    created->rebuildViewsLocked();
    return created;
  }();
  return *store;
}

// --- documents -------------------------------------------------------------

void SettingsStore::init(const SettingsContext& context) {
  bool again = false;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Only the same folder counts as a repeat. A different folder reloads from its own cache and
    // drops this run's fresh document and specific values.
    again = initialised_ && cacheDirectory_ == context.cacheDirectory;
  }
  // A second start-up in one process (a second DetectorConfig) keeps what this
  // run fetched, and the start-up document stays the one first loaded.
  if (again) {
    log(Level::Info, "settings already initialised; documents kept");
    return;
  }
  // Every failure path below (no folder, no file, unreadable, corrupt) leaves this empty, and it
  // still replaces startup_.
  auto loaded = emptyDocument();
  if (context.cacheDirectory.empty()) {
    log(Level::Warning, "no configuration folder given; settings are kept in memory only");
  } else {
    QFile file(cachePath(context.cacheDirectory));
    if (!file.exists()) {
      log(Level::Info, "no settings cache yet");
    } else if (!file.open(QIODevice::ReadOnly)) {
      log(Level::Error, "cannot read the settings cache: " + file.errorString().toStdString() + "; starting empty");
    } else {
      const QByteArray bytes = file.readAll();
      document::ParsedAnswer parsed = document::parseObject(bytes.toStdString());
      if (parsed.ok) {
        loaded = std::make_shared<const json>(std::move(parsed.document));
        log(Level::Info, "settings cache loaded, " + std::to_string(loaded->size()) + " top-level keys");
      } else {
        log(Level::Error, "settings cache is corrupt (" + parsed.error + "); starting empty");
      }
    }
  }
  // The file is read without the lock held; the state is then replaced in one locked step, so
  // readers never see half of it.
  std::lock_guard<std::mutex> lock(stateMutex_);
  cacheDirectory_ = context.cacheDirectory;
  startup_ = loaded;
  // Forgetting fresh_ and clearing fullFetchSettled_ makes fresh-only reads empty again until this
  // run's next full fetch ends.
  fresh_.reset();
  specific_.clear();
  specificKeys_.clear();
  initialised_ = true;
  fullFetchSettled_ = false;
  rebuildViewsLocked();
}

// Caller must hold stateMutex_. Each slot's index encodes its flags: bit 0 fresh only, bit 1
// start-up, bit 2 with specific. For example, slot 6 is the start-up document with specific values
// laid over it.
void SettingsStore::rebuildViewsLocked() {
  const auto& empty = emptyDocument();
  // The current document is this run's fetched one when it exists, otherwise the start-up one.
  const auto current = fresh_ ? fresh_ : startup_;
  for (std::size_t index = 0; index < views_.size(); ++index) {
    const bool freshOnly = index & 1u;
    const bool startup = index & 2u;
    const bool withSpecific = index & 4u;
    // "Fresh only" falls back to the current document once this run's fetch
    // has failed, so it and hasKeyPath(..., false, false, true) never disagree
    // about whether switches exist.
    const auto& freshOrSettled = fresh_ ? fresh_ : (fullFetchSettled_ ? current : empty);
    // The start-up bit is tested first, so it wins over fresh only.
    const auto& base = startup ? startup_ : (freshOnly ? freshOrSettled : current);
    // Without specific values the slot shares the base pointer, so no copy is made.
    if (!withSpecific || specific_.empty()) {
      views_[index] = base;
      continue;
    }
    json merged = *base;
    // Entries are applied in list order. runSpecificFetch keeps each key once, with its latest
    // value last.
    for (const auto& [key, value] : specific_) document::assign(merged, key, value);
    views_[index] = std::make_shared<const json>(std::move(merged));
  }
  // Advanced on every rebuild, even when nothing differs, so each thread's cache copies the views
  // again on its next read.
  generation_.fetch_add(1, std::memory_order_release);
}

// For example, freshOnly and withSpecific give 1 | 4 = 5.
std::size_t SettingsStore::viewIndex(bool freshOnly, bool startup, bool withSpecific) {
  return (freshOnly ? 1u : 0u) | (startup ? 2u : 0u) | (withSpecific ? 4u : 0u);
}

std::shared_ptr<const json> SettingsStore::view(bool freshOnly, bool startup, bool withSpecific) const {
  const std::size_t index = viewIndex(freshOnly, startup, withSpecific);
  std::lock_guard<std::mutex> lock(stateMutex_);
  // A null slot answers as the shared empty object.
  return views_[index] ? views_[index] : emptyDocument();
}

const json& SettingsStore::threadView(bool freshOnly, bool startup, bool withSpecific) const {
  // Readers on several threads would otherwise meet on the lock and on the
  // documents' shared count; this copy is touched by its own thread only.
  struct Cached {
    std::uint64_t generation = 0;
    std::array<std::shared_ptr<const json>, 8> views{};
  };
  thread_local Cached cached;
  // Compared without the lock; a generation seen late only costs one extra copy on a later read.
  if (cached.generation != generation_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    cached.views = views_;
    // Read under the same lock as the copy, and rebuilds advance it under that lock too, so the
    // stored generation always matches the copied views.
    cached.generation = generation_.load(std::memory_order_relaxed);
  }
  const std::size_t index = viewIndex(freshOnly, startup, withSpecific);
  // The reference stays valid until this thread's next refresh replaces the pointer.
  return cached.views[index] ? *cached.views[index] : *emptyDocument();
}

// A missing or non-boolean switch counts as on. It is read from the current document with specific
// values, so a specifically refreshed switch takes effect.
bool SettingsStore::deviceDescriptionEnabled() const {
  const auto current = view(false, false, true);
  const json* value = document::find(*current, kDeviceInfoSwitch);
  return (value && value->is_boolean()) ? value->get<bool>() : true;
}

void SettingsStore::writeCache(const std::string& directory, const json& document) {
  if (directory.empty()) {
    log(Level::Warning, "no configuration folder; the settings cache is not written");
    return;
  }
  // An interrupted write leaves the previous cache whole.
  const QString error = writeWholeFile(cachePath(directory), QByteArray::fromStdString(document::toText(document, 2)));
  if (!error.isEmpty()) log(Level::Error, "cannot write the settings cache: " + error.toStdString());
}

// --- adapters --------------------------------------------------------------

void SettingsStore::log(Level level, const std::string& message) {
  // With no logger set, lines wait in pendingLog_ for setLog.
  std::lock_guard<std::mutex> lock(logMutex_);
  if (!log_) {
    if (pendingLog_.size() >= kMaxPendingLines) pendingLog_.pop_front();
    pendingLog_.emplace_back(level, message);
    return;
  }
  try {
    switch (level) {
      case Level::Debug: log_->debug(kTag, message); break;
      case Level::Error: log_->error(kTag, message); break;
      case Level::Info: log_->info(kTag, message); break;
      case Level::Warning: log_->warning(kTag, message); break;
    }
  } catch (...) {
    // A failing logger must not take a settings update down with it.
  }
}

// Waiting lines are swapped out under the lock and replayed after it is released, because log
// takes logMutex_ itself. Setting a null logger keeps the waiting lines.
void SettingsStore::setLog(std::shared_ptr<ISettingsLog> logImpl) {
  std::deque<std::pair<Level, std::string>> pending;
  {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_ = std::move(logImpl);
    if (!log_) return;
    pending.swap(pendingLog_);
  }
  for (const auto& [level, message] : pending) log(level, message);
}

void SettingsStore::track(const std::string& name, const json& params) {
  // The text is made before the lock is taken.
  const std::string text = document::toText(params);
  std::lock_guard<std::mutex> lock(trackingMutex_);
  if (!tracking_) {
    if (pendingEvents_.size() >= kMaxPendingEvents) pendingEvents_.pop_front();
    pendingEvents_.emplace_back(name, text);
    return;
  }
  try {
    tracking_->postEvent(name, text);
  } catch (...) {
  }
}

// Waiting events are posted in order while the lock is held, each failure is ignored, and then all
// are dropped. A null object keeps them waiting.
void SettingsStore::setTracking(std::shared_ptr<ISettingsTracking> tracking) {
  std::lock_guard<std::mutex> lock(trackingMutex_);
  tracking_ = std::move(tracking);
  if (!tracking_) return;
  for (const auto& [name, text] : pendingEvents_) {
    try {
      tracking_->postEvent(name, text);
    } catch (...) {
    }
  }
  pendingEvents_.clear();
}

void SettingsStore::setCallback(std::shared_ptr<ISettingsUpdateCallback> callback) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  callback_ = std::move(callback);
}

// The callback is copied under the lock and called outside it, so a callback that reads settings
// or replaces itself does not block on stateMutex_.
void SettingsStore::report(bool success) {
  std::shared_ptr<ISettingsUpdateCallback> callback;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    callback = callback_;
  }
  log(Level::Info, std::string("settings update finished, success ") + (success ? "1" : "0"));
  if (!callback) return;
  try {
    callback->onSettingsUpdated(success);
  } catch (...) {
    log(Level::Error, "the update callback threw");
  }
}

// --- work queue ------------------------------------------------------------

void SettingsStore::enqueue(const char* what, std::function<bool()> job) {
  // Wraps the job so that any exception counts as failure and report runs once for each queued
  // task.
  auto task = [this, what, job = std::move(job)] {
    bool success = false;
    try {
      success = job();
    } catch (const std::exception& e) {
      log(Level::Error, std::string(what) + " failed: " + e.what());
    } catch (...) {
      log(Level::Error, std::string(what) + " failed");
    }
    report(success);
  };
  std::lock_guard<std::mutex> lock(queueMutex_);
  queue_.push_back(std::move(task));
  // The first enqueue starts the worker. Tasks run one at a time in queue order, so a start queued
  // before an update runs first.
  if (!worker_) worker_ = std::make_unique<std::thread>([this] { workerLoop(); });
  queueChanged_.notify_all();
}

void SettingsStore::workerLoop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queueChanged_.wait(lock, [this] { return !queue_.empty(); });
      task = std::move(queue_.front());
      queue_.pop_front();
      // Set in the same locked step as the pop, so waitForIdle never sees an empty queue while a
      // task is still running.
      busy_ = true;
    }
    task();
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      busy_ = false;
    }
    // Wakes waitForIdle so it checks again after each task.
    queueChanged_.notify_all();
  }
}

bool SettingsStore::waitForIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  // True only when the queue is empty and no task is running; report runs inside the task, so it
  // has finished too.
  return queueChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return queue_.empty() && !busy_; });
}

void SettingsStore::resetForTests() {
  // If the wait times out, the state below is cleared anyway.
  waitForIdle(60000);
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    cacheDirectory_.clear();
    startup_ = emptyDocument();
    fresh_.reset();
    specific_.clear();
    specificKeys_.clear();
    // With the session gone, a later updateSpecific made without startSettings fails.
    session_.reset();
    callback_.reset();
    initialised_ = false;
    fullFetchSettled_ = false;
    rebuildViewsLocked();
  }
  {
    std::lock_guard<std::mutex> lock(logMutex_);
    log_.reset();
    pendingLog_.clear();
  }
  std::lock_guard<std::mutex> lock(trackingMutex_);
  tracking_.reset();
  pendingEvents_.clear();
}

// --- requests --------------------------------------------------------------

void SettingsStore::start(const SettingsConfig& config, const SettingsUrlConfig& urls,
                          std::shared_ptr<ISettingsRetrieveCommonParams> commonParams,
                          std::shared_ptr<ISettingsNetwork> network) {
  // The job captures its own session, so a later start replaces session_ without changing a job
  // already queued.
  auto session = std::make_shared<const Session>(Session{config, urls, std::move(commonParams), std::move(network)});
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    session_ = session;
  }
  log(Level::Info, "start settings");
  enqueue("settings fetch", [this, session] { return runFullFetch(session); });
}

void SettingsStore::updateSpecific(const std::vector<std::string>& keys, bool force) {
  std::shared_ptr<const Session> session;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // May be null before startSettings; runSpecificFetch checks this.
    session = session_;
  }
  log(Level::Info, "update " + std::to_string(keys.size()) + " specific settings, force " + (force ? "1" : "0"));
  enqueue("specific settings update", [this, session, keys, force] { return runSpecificFetch(session, keys, force); });
}

SettingsStore::Outcome SettingsStore::request(const Session& session, const json* keys, bool force) {
  // Every early return leaves success false. The status and error codes are filled only once a
  // response arrives.
  Outcome outcome;
  if (!session.network) {
    log(Level::Error, "no network object; settings not requested");
    return outcome;
  }
  if (session.urls.settingsUrl.empty()) {
    log(Level::Error, "no settings address; settings not requested");
    return outcome;
  }

  json common = json::object();
  if (session.commonParams) {
    try {
      json params = session.commonParams->commonParams();
      if (params.is_object()) {
        common = std::move(params);
      } else if (!params.is_null()) {
        log(Level::Warning, "common parameters are not an object; none sent");
      }
    } catch (...) {
      log(Level::Warning, "common parameters unavailable; none sent");
    }
  }
  // The device description parameters are removed only while the switch is off.
  if (!deviceDescriptionEnabled()) {
    for (const std::string& key : deviceDescriptionParamKeys()) common.erase(key);
  }

  json body = {{"app_id", session.config.appId},
               {"app_version", session.config.appVersion},
               {"platform", session.config.platform},
               {"common_params", std::move(common)}};
  // Only specific requests carry keys and force.
  if (keys) {
    body["keys"] = *keys;
    body["force"] = force;
  }
  const std::map<std::string, std::string> headers = {{"Content-Type", "application/json"},
                                                      {"Accept", "application/json"}};
  const int timeoutMs = session.urls.timeoutMs > 0 ? session.urls.timeoutMs : kDefaultTimeoutMs;

  HttpResponse response;
  try {
    response = session.network->performWithin("POST", session.urls.settingsUrl, headers, document::toText(body),
                                               timeoutMs);
  } catch (...) {
    log(Level::Error, "the network object threw; settings not received");
    return outcome;
  }
  outcome.statusCode = response.statusCode;
  outcome.errorCode = response.errorCode;
  // The transport error is checked before the status, so any non-zero error fails even with a 2xx
  // status.
  if (response.errorCode != 0) {
    log(Level::Warning, "settings request failed, transport error " + std::to_string(response.errorCode) +
                            ", status " + std::to_string(response.statusCode));
    return outcome;
  }
  if (response.statusCode < 200 || response.statusCode > 299) {
    log(Level::Warning, "settings request failed, HTTP status " + std::to_string(response.statusCode));
    return outcome;
  }
  document::ParsedAnswer answer = document::parseAnswer(response.body);
  if (!answer.ok) {
    log(Level::Warning, "settings answer refused: " + answer.error);
    return outcome;
  }
  outcome.success = true;
  outcome.document = std::move(answer.document);
  return outcome;
}

// On failure the fetch still counts as settled, so fresh-only views fall back to the current
// document; views are rebuilt only the first time.
bool SettingsStore::runFullFetch(const std::shared_ptr<const Session>& session) {
  const auto started = std::chrono::steady_clock::now();
  Outcome outcome = request(*session, nullptr, false);
  if (!outcome.success) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!fullFetchSettled_) {
      fullFetchSettled_ = true;
      rebuildViewsLocked();
    }
  } else {
    auto fetched = std::make_shared<const json>(std::move(outcome.document));
    std::string directory;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      fullFetchSettled_ = true;
      fresh_ = fetched;
      // A whole document is newer than any key refreshed before it.
      specific_.clear();
      specificKeys_.clear();
      rebuildViewsLocked();
      directory = cacheDirectory_;
    }
    // The cache is written outside the lock.
    writeCache(directory, *fetched);
    log(Level::Info, "settings received, " + std::to_string(fetched->size()) + " top-level keys");
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // An event is sent for success and failure alike, with the time the whole attempt took.
  track(kUpdateEvent, {{"type", "full"},
                       {"success", outcome.success},
                       {"status_code", outcome.statusCode},
                       {"error_code", outcome.errorCode},
                       {"cost_ms", elapsed}});
  return outcome.success;
}

bool SettingsStore::runSpecificFetch(const std::shared_ptr<const Session>& session,
                                     const std::vector<std::string>& keys, bool force) {
  std::vector<std::string> wanted;
  std::vector<std::string> segments;
  // Malformed keys are dropped and duplicates kept once: {"a.b", "a.b", bad} gives {"a.b"}.
  for (const std::string& key : keys) {
    if (!document::splitPath(key, segments)) {
      log(Level::Warning, "malformed settings key ignored");
      continue;
    }
    if (std::find(wanted.begin(), wanted.end(), key) == wanted.end()) wanted.push_back(key);
  }
  // Without force, nothing is asked once a full fetch has succeeded; otherwise keys already
  // refreshed this run are skipped.
  if (!force) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (fresh_) {
      wanted.clear();
    } else {
      std::erase_if(wanted, [this](const std::string& key) { return specificKeys_.count(key) != 0; });
    }
  }
  // Counts as success even when every key was malformed or skipped.
  if (wanted.empty()) {
    log(Level::Info, "specific settings already current; nothing requested");
    return true;
  }
  // Checked after the key filter, so a call that has nothing to ask succeeds even without a
  // session.
  if (!session) {
    log(Level::Warning, "specific settings asked before startSettings; nothing requested");
    return false;
  }

  const auto started = std::chrono::steady_clock::now();
  const json keyList = wanted;
  Outcome outcome = request(*session, &keyList, force);
  if (outcome.success) {
    std::string directory;
    std::shared_ptr<const json> merged;
    std::size_t found = 0;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      for (const std::string& key : wanted) {
        // A key is recorded as refreshed even when the answer lacks it, so a non-forced retry
        // skips it.
        specificKeys_.insert(key);
        const json* value = document::find(outcome.document, key);
        if (!value) continue;
        ++found;
        // Any older entry for the key is removed before the new one is appended, so a key appears
        // once with its latest value.
        std::erase_if(specific_, [&key](const auto& entry) { return entry.first == key; });
        specific_.emplace_back(key, *value);
      }
      rebuildViewsLocked();
      // Slot 4 has only the with-specific bit set; writing it lets the next start-up cache include
      // the refreshed keys.
      merged = views_[4];  // current document with the refreshed keys laid over it
      directory = cacheDirectory_;
    }
    writeCache(directory, *merged);
    log(Level::Info, "specific settings received, " + std::to_string(found) + " of " + std::to_string(wanted.size()) +
                         " keys answered");
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  track(kUpdateEvent, {{"type", "specific"},
                       {"success", outcome.success},
                       {"status_code", outcome.statusCode},
                       {"error_code", outcome.errorCode},
                       {"cost_ms", elapsed}});
  // On success this returns true whether or not the answer held any of the keys.
  return outcome.success;
}

}  // namespace settings
