#include "system_wrappers/TraceObject.h"

#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/OwnedFile.h"
#include "platform/Platform.h"

namespace lumo::trace {

namespace {

constexpr std::size_t kPendingSize = 64 * 1024;
constexpr int kNameAttempts = 100;

const char* labelFor(std::uint32_t level) {
  switch (level) {
    case kTraceStateInfo: return "STATEINFO : ";
    case kTraceWarning: return "WARNING   : ";
    case kTraceError: return "ERROR     : ";
    case kTraceCritical: return "CRITICAL  : ";
    case kTraceApiCall: return "APICALL   : ";
    case kTraceModuleCall: return "MODULECALL: ";
    case kTraceMemory: return "MEMORY    : ";
    case kTraceTimer: return "TIMER     : ";
    case kTraceStream: return "STREAM    : ";
    case kTraceDebug: return "DEBUG     : ";
    case kTraceInfo: return "INFO      : ";
    case kTraceContinuation: return "            ";
    default: return "";
  }
}

// Fixed-width decimal, zero padded; hand-rolled because this runs for every line.
char* putPadded(char* out, std::uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

char* putUnsignedLeft(char* out, std::uint32_t value, int width) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  for (int i = n - 1; i >= 0; --i) *out++ = digits[i];
  for (; n < width; ++n) *out++ = ' ';
  return out;
}

}  // namespace

std::uint64_t printableDelta(std::uint64_t intervalMs) {
  if (intervalMs >= 0x10000000u) return 0;
  return std::min<std::uint64_t>(intervalMs, 99999);
}

std::size_t formatLinePrefix(char* buffer, std::uint32_t level, const platform::LocalTime& time, std::uint64_t deltaMs,
                             std::uint32_t threadId, const char* module) {
  char* out = buffer;
  const char* label = labelFor(level);
  const std::size_t labelLength = std::strlen(label);
  std::memcpy(out, label, labelLength);
  out += labelLength;

  // "(%02u:%02u:%02u:%03u |%05lu) "
  *out++ = '(';
  out = putPadded(out, static_cast<std::uint64_t>(time.hour), 2);
  *out++ = ':';
  out = putPadded(out, static_cast<std::uint64_t>(time.minute), 2);
  *out++ = ':';
  out = putPadded(out, static_cast<std::uint64_t>(time.second), 2);
  *out++ = ':';
  out = putPadded(out, static_cast<std::uint64_t>(time.millisecond), 3);
  *out++ = ' ';
  *out++ = '|';
  out = putPadded(out, deltaMs, 5);
  *out++ = ')';
  *out++ = ' ';

  // "%-10u "
  out = putUnsignedLeft(out, threadId, 10);
  *out++ = ' ';

  // "%-11s", cut to exactly 11 characters
  if (std::strcmp(module, "NOMODULE") != 0) {
    std::size_t i = 0;
    for (; i < 11 && module[i]; ++i) *out++ = module[i];
    for (; i < 11; ++i) *out++ = ' ';
  }
  return static_cast<std::size_t>(out - buffer);
}

TraceObject::TraceObject(platform::IClock& clock, std::string buildStamp)
    : TraceObject(clock, std::move(buildStamp), Options{}) {}

TraceObject::TraceObject(platform::IClock& clock, std::string buildStamp, Options options)
    : clock_(clock),
      buildStamp_(std::move(buildStamp)),
      options_(options),
      storage_(new Entry[2 * options.queueEntries]),
      pending_(new char[kPendingSize]) {
  queues_[0].entries = storage_.get();
  queues_[1].entries = storage_.get() + options_.queueEntries;
}

TraceObject::~TraceObject() {
  if (writer_) {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    writer_->wait();
    // QThread's join is invisible to ThreadSanitizer; the writer's last unlock
    // seen here orders its final steps before the teardown for the tool too.
    { std::lock_guard<std::mutex> lock(queueMutex_); }
    delete writer_;
  }
  std::lock_guard<std::mutex> lock(fileMutex_);
  closeLocked();
}

void TraceObject::start() {
  if (writer_) return;
  writer_ = QThread::create([this] { run(); });
  writer_->setObjectName(QStringLiteral("Trace"));
  writer_->setStackSize(1024 * 1024);
  writer_->start(QThread::HighestPriority);
}

std::string TraceObject::filePath() const {
  std::lock_guard<std::mutex> lock(fileMutex_);
  return path_;
}

void TraceObject::closeLocked() {
  flushPendingLocked();
  file_.reset();
  path_.clear();
  rows_ = 0;
  fileOpen_.store(false);
}

TraceObject::Take TraceObject::takeLocked(const std::string& path, bool fresh) {
  platform::OwnedFileResult opened = platform::openOwnedFile(path);
  if (opened.status == platform::OwnedFileResult::Status::Taken) return Take::Taken;
  if (opened.status != platform::OwnedFileResult::Status::Opened) return Take::Failed;
  file_ = std::move(opened.file);
  if (fresh) file_->truncate(0);
  ownStart_ = fresh ? 0 : file_->size();
  path_ = path;
  rows_ = 0;
  fileOpen_.store(true);
  return Take::Opened;
}

namespace {

// "dir/name.log" -> "dir/name<suffix>.log"
std::string withSuffix(const std::string& path, const std::string& suffix) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return hasExtension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

}  // namespace

bool TraceObject::openFile(const std::string& path, bool useFileCounter) {
  std::lock_guard<std::mutex> lock(fileMutex_);
  closeLocked();
  useFileCounter_ = useFileCounter;
  fileCounter_ = 0;
  // Continued, not truncated: a run that ended earlier in the same second left
  // its lines under this name. A run still going holds the name, and this one
  // moves on to the next.
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    const std::string candidate = attempt == 1 ? path : withSuffix(path, "-" + std::to_string(attempt));
    const Take taken = takeLocked(candidate, false);
    if (taken == Take::Taken) continue;
    if (taken == Take::Opened) basePath_ = candidate;
    return taken == Take::Opened;
  }
  return false;
}

std::string TraceObject::counterPath(unsigned long counter) const {
  // Derived from the base name so a previous "_N" never stacks up.
  return withSuffix(basePath_, "_" + std::to_string(counter));
}

std::unique_lock<std::mutex> TraceObject::lockQueueBriefly() {
  // The queue is held for a copy of one line: a caller that finds it taken
  // does better to try again a few times than to sleep in the kernel.
  std::unique_lock<std::mutex> lock(queueMutex_, std::try_to_lock);
  for (int attempt = 0; attempt < 64 && !lock.owns_lock(); ++attempt) {
    std::this_thread::yield();
    lock.try_lock();
  }
  if (!lock.owns_lock()) lock.lock();
  return lock;
}

void TraceObject::add(std::uint32_t level, const char* module, const char* message, std::size_t messageLength,
                      std::uint32_t filter) {
  if (!(level & filter)) return;

  const platform::LocalTime now = clock_.localNow();
  const std::uint64_t tick = clock_.tickMs();
  std::atomic<std::uint64_t>& previous = level == kTraceApiCall ? previousApiCall_ : previousOther_;
  const std::uint64_t before = previous.exchange(tick, std::memory_order_relaxed);
  const std::uint64_t delta = (before == kNoPreviousLine || tick < before) ? 0 : printableDelta(tick - before);

  char prefix[128];
  const std::size_t prefixLength =
      formatLinePrefix(prefix, level, now, delta, platform::currentThreadId(), module ? module : "");
  if (prefixLength >= kEntryTextSize) return;
  const std::size_t bodyLength = std::min(messageLength, kMaxLineLength - std::min(prefixLength, kMaxLineLength));

  bool wakeWriter = false;
  {
    std::unique_lock<std::mutex> lock = lockQueueBriefly();
    Queue& queue = queues_[active_];
    if (queue.count >= options_.queueEntries) {
      if (fileOpen_.load(std::memory_order_relaxed) || callback_.load(std::memory_order_relaxed)) {
        ++dropped_;
        return;
      }
      // Nowhere to write: keep the newest lines rather than the oldest.
      const std::size_t keep = std::min(options_.keepWhenFull, queue.count);
      std::memmove(queue.entries, queue.entries + (queue.count - keep), keep * sizeof(Entry));
      queue.count = keep;
    }
    Entry& entry = queue.entries[queue.count++];
    entry.level = level;
    std::memcpy(entry.text, prefix, prefixLength);
    std::memcpy(entry.text + prefixLength, message, bodyLength);
    entry.text[prefixLength + bodyLength] = '\0';
    entry.length = static_cast<std::uint32_t>(prefixLength + bodyLength + 1);
    ++enqueued_;
    if (queue.count == options_.queueEntries - 1) storeLocked(kTraceWarning, kMissingMessages, sizeof kMissingMessages - 1);
    // A writer that has just written looks at the queue again within a few
    // milliseconds by itself; only one asleep for its long interval needs
    // waking, which costs the caller a system call. A filling queue wakes it
    // early either way.
    if (!signalled_ && (writerDozing_ || queue.count >= options_.queueEntries / 2)) {
      signalled_ = true;
      wakeWriter = true;
    }
  }
  if (wakeWriter) wake_.notify_one();
}

void TraceObject::storeLocked(std::uint32_t level, const char* text, std::size_t length) {
  Entry& entry = queues_[active_].entries[queues_[active_].count++];
  entry.level = level;
  std::memcpy(entry.text, text, length);
  entry.text[length] = '\0';
  entry.length = static_cast<std::uint32_t>(length + 1);
  ++enqueued_;
}

bool TraceObject::flush(int timeoutMs) {
  std::unique_lock<std::mutex> lock(queueMutex_);
  if (!writer_) return false;
  const std::uint64_t target = enqueued_;
  if (written_ >= target) return true;
  signalled_ = true;
  wake_.notify_one();
  return flushed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return written_ >= target; });
}

std::uint64_t TraceObject::droppedLines() const {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return dropped_;
}

void TraceObject::run() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  bool busy = false;
  for (;;) {
    writerDozing_ = !busy;
    const int waitMs = busy ? options_.busyPollMs : options_.wakeIntervalMs;
    wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return signalled_ || stopping_; });
    writerDozing_ = false;
    const bool stop = stopping_;
    signalled_ = false;
    const int writing = active_;
    busy = queues_[writing].count > 0;
    active_ ^= 1;
    queues_[active_].count = 0;
    const std::uint64_t target = enqueued_;
    lock.unlock();

    writeQueue(queues_[writing]);

    lock.lock();
    written_ = target;
    flushed_.notify_all();
    if (stop) return;
  }
}

void TraceObject::putLocked(const char* data, std::size_t length) {
  if (pendingLength_ + length > kPendingSize) flushPendingLocked();
  if (length > kPendingSize) {
    file_->append(data, length);
    return;
  }
  std::memcpy(pending_.get() + pendingLength_, data, length);
  pendingLength_ += length;
}

void TraceObject::flushPendingLocked() {
  if (file_ && pendingLength_ > 0) file_->append(pending_.get(), pendingLength_);
  pendingLength_ = 0;
}

void TraceObject::writeHeaderLocked() {
  const platform::LocalTime t = clock_.localNow();
  const std::string stamp = "Build info: " + buildStamp_ + "\n";
  putLocked(stamp.data(), stamp.size());
  char local[96];
  const int n = std::snprintf(local, sizeof local, "Local Date: %04d/%02d/%02d Local Time: %02d:%02d:%02d\n\n", t.year,
                              t.month, t.day, t.hour, t.minute, t.second);
  putLocked(local, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof local) - 1)));
  rows_ += 3;
  previousApiCall_.store(kNoPreviousLine, std::memory_order_relaxed);
  previousOther_.store(kNoPreviousLine, std::memory_order_relaxed);
}

bool TraceObject::startOverLocked() {
  flushPendingLocked();
  if (useFileCounter_) {
    closeLocked();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      const Take taken = takeLocked(counterPath(++fileCounter_), true);
      if (taken != Take::Taken) return taken == Take::Opened;
    }
    return false;
  }
  // Back to where this process's own lines begin: lines that an earlier run
  // left under the same name stay.
  file_->truncate(ownStart_);
  rows_ = 0;
  return true;
}

void TraceObject::writeQueue(const Queue& queue) {
  if (queue.count == 0) return;
  std::lock_guard<std::mutex> lock(fileMutex_);
  const TraceCallback callback = callback_.load();
  for (std::size_t i = 0; i < queue.count; ++i) {
    const Entry& entry = queue.entries[i];
    const std::size_t length = entry.length ? entry.length - 1 : 0;
    if (callback) callback(entry.level, nullptr, entry.text, length);
    if (!file_) continue;
    if (rows_ > options_.rowLimit && !startOverLocked()) continue;
    if (rows_ == 0) writeHeaderLocked();
    putLocked(entry.text, length);
    putLocked("\n", 1);
    ++rows_;
  }
  flushPendingLocked();
}

}  // namespace lumo::trace
