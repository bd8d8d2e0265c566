#include "system_wrappers/TraceLog.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <future>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "system_wrappers/LogCleaner.h"
#include "system_wrappers/TraceFormat.h"
#include "system_wrappers/TraceObject.h"

using lumo::trace::TraceObject;

namespace {

std::atomic<std::uint32_t> g_filter{0xFF};
std::atomic<std::uint32_t> g_outputs{kTraceOutputCallback};
std::atomic<TraceCallback> g_callback{nullptr};
std::atomic<TraceObject*> g_trace{nullptr};

// References held by calls in progress, spread over cache lines so threads
// logging at once do not contend on one counter.
struct alignas(64) ReferenceSlot {
  std::atomic<int> count{0};
};
constexpr std::size_t kReferenceSlots = 16;
ReferenceSlot g_references[kReferenceSlots];

std::atomic<int>& referenceSlot() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kReferenceSlots;
  return g_references[slot].count;
}
std::once_flag g_initOnce;
std::once_flag g_cleanerOnce;
lumo::trace::LogCleanerSettings g_cleanerSettings;
std::mutex g_cleanerMutex;
std::shared_future<void> g_cleanerDone;

constexpr std::uint32_t kDebugPrintMask = 0x0F;

// Holds the trace object for the duration of one call, so ShutdownTrace
// never frees it under a caller.
class TraceReference {
 public:
  TraceReference() : slot_(referenceSlot()) {
    slot_.fetch_add(1);
    object_ = g_trace.load();
    if (!object_) slot_.fetch_sub(1);
  }
  ~TraceReference() {
    if (object_) slot_.fetch_sub(1);
  }
  TraceReference(const TraceReference&) = delete;
  TraceReference& operator=(const TraceReference&) = delete;
  TraceObject* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  std::atomic<int>& slot_;
  TraceObject* object_ = nullptr;
};

void startLogCleaner() {
  std::call_once(g_cleanerOnce, [] {
    const std::string folder = LumoConfig::path::getLogPath().toStdString();
    platform::IClock& clock = platform::current().clock();
    const lumo::trace::LogCleanerSettings settings = g_cleanerSettings;
    std::packaged_task<void()> task([folder, &clock, settings] { lumo::trace::cleanLogFolder(folder, clock, settings); });
    {
      std::lock_guard<std::mutex> lock(g_cleanerMutex);
      g_cleanerDone = task.get_future().share();
    }
    std::thread(std::move(task)).detach();
  });
}

}  // namespace

void TraceLog(std::uint32_t level, const char* module, const char* format, va_list args) {
  if (!module || !*module || !format) return;
  TraceReference trace;
  if (!trace) return;
  const std::uint32_t filter = g_filter.load(std::memory_order_relaxed);
  if (level != kTraceAll && !(level & filter)) return;

  char message[lumo::trace::kEntryTextSize + 1];
  const int written = lumo::trace::formatMessage(message, sizeof message, format, args);
  if (written < 0) return;
  const std::size_t length = static_cast<std::size_t>(written);

  const std::uint32_t outputs = g_outputs.load(std::memory_order_relaxed);
  if ((outputs & kTraceOutputFile) && (level & filter)) trace->add(level, module, message, length, filter);
  if (outputs & kTraceOutputCallback) {
    if (const TraceCallback callback = g_callback.load(std::memory_order_relaxed)) callback(level, module, message, length);
  }
}

void TraceLog(std::uint32_t level, const char* module, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceLog(level, module, format, args);
  va_end(args);
}

void SetTraceFilter(std::uint32_t filter) {
  const std::uint32_t previous = g_filter.exchange(filter);
  if (previous == 0) TraceLog(kTraceInfo, "UTILITY", "SetTraceFilter(filter=0x%x)", filter);
}

void SetTraceFile(const char* baseName) {
  if (!baseName) return;
  TraceReference trace;
  if (!trace) return;
  const platform::LocalTime t = platform::current().clock().localNow();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "_%d-%02d-%02dT%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  QString path = LumoConfig::path::getLogPath() + "/" + QString::fromUtf8(baseName) + QString::fromLatin1(stamp) + ".log";
  path.replace('\\', '/');
  const QByteArray utf8 = path.toUtf8();
  if (!trace->openFile(utf8.toStdString(), false)) {
    debugPrint(kTraceWarning, "%s(%s:%d,%s) trace file %s cannot be opened; tracing goes on without a file",
               "WARNING   : ", LUMO_TRACE_FILE, __LINE__, LUMO_TRACE_FUNC, utf8.constData());
  }
  // The name actually written: a second process running under the same name writes a "-N" one.
  const std::string opened = trace->filePath();
  TraceLog(kTraceInfo, "UTILITY", "SetTraceFile(fileNameUTF8=%s)", opened.empty() ? utf8.constData() : opened.c_str());
}

void InitTrace(const char* name, std::uint32_t outputMask, TraceCallback callback) {
  std::call_once(g_initOnce, [&] {
    auto* object = new TraceObject(platform::current().clock(), LumoConfig::buildStamp());
    object->start();
    g_trace.store(object);
    g_cleanerSettings = lumo::trace::LogCleanerSettings{864000, 259200};
    SetTraceFilter(kTraceInfo | kTraceDebug | kTraceError | kTraceWarning);
    SetTraceFile(name);
    g_outputs.store(outputMask ? outputMask : 0xFFFFFFFFu);
    g_callback.store(callback);
    object->setCallback(callback);
    startLogCleaner();
  });
}

bool FlushTrace(int timeoutMs) {
  TraceReference trace;
  return trace ? trace->flush(timeoutMs) : true;
}

bool WaitForLogCleaner(int timeoutMs) {
  std::shared_future<void> done;
  {
    std::lock_guard<std::mutex> lock(g_cleanerMutex);
    done = g_cleanerDone;
  }
  return !done.valid() || done.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

std::string TraceFilePath() {
  TraceReference trace;
  return trace ? trace->filePath() : std::string();
}

void ShutdownTrace() {
  TraceObject* object = g_trace.exchange(nullptr);
  if (!object) return;
  for (const ReferenceSlot& slot : g_references) {
    while (slot.count.load() != 0) std::this_thread::yield();
  }
  delete object;
}

void debugPrint(std::uint32_t levelMask, const char* format, ...) {
  if (!format || !(levelMask & kDebugPrintMask)) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (written < 0) return;
  platform::debugOutput(buffer);
}
