#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Clock.h"
#include "system_wrappers/TraceLog.h"

class QThread;
namespace platform {
class IClock;
class IOwnedFile;
}

namespace lumo::trace {

inline constexpr std::size_t kEntryTextSize = 2048;
inline constexpr std::size_t kMaxLineLength = 2046;
inline constexpr char kMissingMessages[] = "WARNING MISSING TRACE MESSAGES\n";

// Line prefix: label, time column, thread id and module. Returns its length.
// `buffer` must hold at least 128 characters.
std::size_t formatLinePrefix(char* buffer, std::uint32_t level, const platform::LocalTime& time, std::uint64_t deltaMs,
                             std::uint32_t threadId, const char* module);

// Milliseconds printed in the time column for an interval.
std::uint64_t printableDelta(std::uint64_t intervalMs);

// The trace object: two fixed queues filled by any thread and a writer
// thread that swaps them and writes the full one to the log file.
class TraceObject {
 public:
  struct Options {
    std::size_t queueEntries = 8000;
    std::size_t keepWhenFull = 2000;  // kept when the queue fills with nowhere to write
    std::uint64_t rowLimit = 100000;
    int wakeIntervalMs = 1000;  // the writer's sleep when nothing came since its last look
    int busyPollMs = 10;        // its next look after it has written
  };

  TraceObject(platform::IClock& clock, std::string buildStamp);
  TraceObject(platform::IClock& clock, std::string buildStamp, Options options);
  ~TraceObject();  // writes what is queued, then stops the writer

  TraceObject(const TraceObject&) = delete;
  TraceObject& operator=(const TraceObject&) = delete;

  void start();
  // Closes any open file and opens `path` for writing at its end. A name that
  // another running process writes is left to it: this one then writes
  // "<stem>-2<extension>" (or -3, ...), so two processes never share a file.
  bool openFile(const std::string& path, bool useFileCounter);
  bool hasFile() const { return fileOpen_.load(std::memory_order_relaxed); }
  std::string filePath() const;
  void setCallback(TraceCallback callback) { callback_.store(callback); }

  void add(std::uint32_t level, const char* module, const char* message, std::size_t messageLength,
           std::uint32_t filter);
  bool flush(int timeoutMs);
  std::uint64_t droppedLines() const;

 private:
  struct Entry {
    std::uint32_t level;
    std::uint32_t length;  // including the terminating character
    char text[kEntryTextSize];
  };
  struct Queue {
    Entry* entries = nullptr;
    std::size_t count = 0;
  };

  void storeLocked(std::uint32_t level, const char* text, std::size_t length);
  std::unique_lock<std::mutex> lockQueueBriefly();
  void run();
  void writeQueue(const Queue& queue);
  void writeHeaderLocked();
  void putLocked(const char* data, std::size_t length);
  void flushPendingLocked();
  enum class Take { Opened, Taken, Failed };
  Take takeLocked(const std::string& path, bool fresh);
  void closeLocked();
  bool startOverLocked();
  std::string counterPath(unsigned long counter) const;

  platform::IClock& clock_;
  const std::string buildStamp_;
  const Options options_;
  std::unique_ptr<Entry[]> storage_;  // both queues, allocated once

  mutable std::mutex queueMutex_;
  std::condition_variable wake_;
  std::condition_variable flushed_;
  Queue queues_[2];
  int active_ = 0;
  bool signalled_ = false;
  bool writerDozing_ = false;  // waiting for its long interval: a new line wakes it
  bool stopping_ = false;
  std::uint64_t enqueued_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t dropped_ = 0;

  mutable std::mutex fileMutex_;
  std::unique_ptr<platform::IOwnedFile> file_;
  std::string path_;
  std::string basePath_;
  std::uint64_t ownStart_ = 0;  // where this process's lines begin in the file
  std::uint64_t rows_ = 0;
  std::unique_ptr<char[]> pending_;  // whole lines waiting for one write
  std::size_t pendingLength_ = 0;
  bool useFileCounter_ = false;
  unsigned long fileCounter_ = 0;

  std::atomic<bool> fileOpen_{false};
  std::atomic<TraceCallback> callback_{nullptr};
  static constexpr std::uint64_t kNoPreviousLine = ~std::uint64_t{0};
  std::atomic<std::uint64_t> previousApiCall_{kNoPreviousLine};
  std::atomic<std::uint64_t> previousOther_{kNoPreviousLine};

  QThread* writer_ = nullptr;
};

}  // namespace lumo::trace
