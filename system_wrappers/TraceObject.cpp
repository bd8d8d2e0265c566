#include "system_wrappers/TraceObject.h"

#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/Platform.h"

namespace lumo::trace {

namespace {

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
      storage_(new Entry[2 * options.queueEntries]) {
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
    delete writer_;
  }
  std::lock_guard<std::mutex> lock(fileMutex_);
  if (file_) std::fclose(file_);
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

bool TraceObject::reopenLocked(const std::string& path, bool append) {
  if (file_) std::fclose(file_);
  file_ = std::fopen(path.c_str(), append ? "a" : "w");
  path_ = file_ ? path : std::string();
  rows_ = 0;
  fileOpen_.store(file_ != nullptr);
  return file_ != nullptr;
}

bool TraceObject::openFile(const std::string& path, bool useFileCounter) {
  std::lock_guard<std::mutex> lock(fileMutex_);
  basePath_ = path;
  useFileCounter_ = useFileCounter;
  fileCounter_ = 0;
  // Appended, not truncated: another process started in the same second has
  // the same file name, and its lines must not be wiped out.
  return reopenLocked(path, true);
}

std::string TraceObject::counterPath(unsigned long counter) const {
  // "name.log" -> "name_N.log"; derived from the base name so a previous "_N" never stacks up.
  const std::size_t slash = basePath_.find_last_of('/');
  const std::size_t dot = basePath_.find_last_of('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  const std::string stem = hasExtension ? basePath_.substr(0, dot) : basePath_;
  const std::string extension = hasExtension ? basePath_.substr(dot) : std::string();
  return stem + "_" + std::to_string(counter) + extension;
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
    std::lock_guard<std::mutex> lock(queueMutex_);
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
    if (!signalled_) {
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
  for (;;) {
    wake_.wait_for(lock, std::chrono::milliseconds(options_.wakeIntervalMs), [&] { return signalled_ || stopping_; });
    const bool stop = stopping_;
    signalled_ = false;
    const int writing = active_;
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

void TraceObject::writeHeaderLocked() {
  const platform::LocalTime t = clock_.localNow();
  std::fprintf(file_, "Build info: %s\nLocal Date: %04d/%02d/%02d Local Time: %02d:%02d:%02d\n\n", buildStamp_.c_str(),
               t.year, t.month, t.day, t.hour, t.minute, t.second);
  rows_ += 3;
  previousApiCall_.store(kNoPreviousLine, std::memory_order_relaxed);
  previousOther_.store(kNoPreviousLine, std::memory_order_relaxed);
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
    if (rows_ > options_.rowLimit) {
      // Start over: the next numbered file, or this file from its beginning
      // (reopened empty, so no stale tail of older lines stays behind).
      if (useFileCounter_) {
        if (!reopenLocked(counterPath(++fileCounter_), false)) continue;
      } else {
        const std::string samePath = path_;
        if (!reopenLocked(samePath, false)) continue;
      }
    }
    if (rows_ == 0) writeHeaderLocked();
    std::fwrite(entry.text, 1, length, file_);
    std::fputc('\n', file_);
    ++rows_;
  }
  if (file_) std::fflush(file_);
}

}  // namespace lumo::trace
