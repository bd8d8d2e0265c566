// Cost of one trace line from the caller's side, next to spdlog's asynchronous
// file logger doing the same work: both drained outside the timing, and both
// non-blocking under saturation with their drops counted. Then lines lost at a
// steady 100k lines/s from two threads, and heap allocations per call.
//
//   trace_log_bench [google-benchmark flags] [--keep-logs]

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "system_wrappers/TraceLog.h"

// ---------------------------------------------------------------------------
// Allocation counting for the whole program: process-wide totals plus a
// per-thread count, so the caller's own allocations can be told apart from
// the writer thread's.

namespace {

std::atomic<std::uint64_t> g_newCalls{0};
std::atomic<std::uint64_t> g_mallocCalls{0};
thread_local std::uint64_t t_newCalls = 0;  // trivially initialised: safe inside malloc
thread_local std::uint64_t t_mallocCalls = 0;

void countNew() {
  g_newCalls.fetch_add(1, std::memory_order_relaxed);
  ++t_newCalls;
}

void* allocateOrThrow(std::size_t size) {
  countNew();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t align) {
  countNew();
  void* p = nullptr;
  std::size_t alignment = static_cast<std::size_t>(align);
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  if (posix_memalign(&p, alignment, size ? size : 1) != 0) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  countNew();
  return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  countNew();
  return std::malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t align) { return allocateAlignedOrThrow(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocateAlignedOrThrow(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return allocateAlignedOrThrow(size, align);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return allocateAlignedOrThrow(size, align);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

// malloc-level counting catches what operator new cannot see (vsnprintf, stdio,
// C code in Qt). glibc routes even its own internal malloc calls through these
// symbols, so pass-through wrappers over the __libc_ entry points see them all.
// AddressSanitizer brings its own malloc, so there the count is left out.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMallocCounted = false;
#else
constexpr bool kMallocCounted = true;
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
  g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
  ++t_mallocCalls;
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
  ++t_mallocCalls;
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  g_mallocCalls.fetch_add(1, std::memory_order_relaxed);
  ++t_mallocCalls;
  return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}
#endif

// ---------------------------------------------------------------------------

namespace {

constexpr const char* kCamera = "cam-0";
constexpr std::size_t kSpdlogQueueSize = 8192;
constexpr const char* kTraceName = "TraceLog";
constexpr const char* kSpdlogBlockName = "spdlog-async";
constexpr const char* kSpdlogOverrunName = "spdlog-async-overrun";

// What the writer thread hands to the callback, counted there so the caller's
// path stays untouched (the output mask keeps the callback off TraceLog itself).
std::atomic<std::uint64_t> g_writtenInfoLines{0};
std::atomic<std::uint64_t> g_missingMarkers{0};

void onWrittenLine(std::uint32_t level, const char* module, const char* text, std::size_t length) {
  if (module) return;
  if (level == kTraceInfo) {
    g_writtenInfoLines.fetch_add(1, std::memory_order_relaxed);
  } else if (level == kTraceWarning && length >= 15 && std::memcmp(text, "WARNING MISSING", 15) == 0) {
    g_missingMarkers.fetch_add(1, std::memory_order_relaxed);
  }
}

std::shared_ptr<spdlog::logger> g_spdlogBlock;
std::shared_ptr<spdlog::logger> g_spdlogOverrun;

}  // namespace

namespace bench {

// One realistic line each: call-site prefix plus a short message with a string
// and an integer. Out of line so both loggers pay the same call overhead.
__attribute__((noinline)) void traceFrame(const char* camera, int frame) {
  LUMO_INFO("camera %s: frame %d queued for detection", camera, frame);
}

__attribute__((noinline)) void spdlogFrame(spdlog::logger& logger, const char* camera, int frame) {
  logger.info("({}:{},{}) camera {}: frame {} queued for detection", LUMO_TRACE_FILE, __LINE__, LUMO_TRACE_FUNC,
              camera, frame);
}

}  // namespace bench

namespace {

// Waits until the spdlog worker has taken everything off its queue.
void drainSpdlog() {
  const auto pool = spdlog::thread_pool();
  while (pool && pool->queue_size() > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
}


// Calls made and lines that never reached the writer, after the queue is flushed.
void countTraceLines(benchmark::State& state, std::uint64_t writtenBefore) {
  FlushTrace(10000);
  const double calls = static_cast<double>(state.iterations()) * state.threads();
  const double written = static_cast<double>(g_writtenInfoLines.load() - writtenBefore);
  state.counters["calls"] = calls;
  state.counters["dropped"] = calls > written ? calls - written : 0.0;
}

void BM_TraceLog(benchmark::State& state) {
  std::uint64_t writtenBefore = 0;
  std::uint64_t markersBefore = 0;
  if (state.thread_index() == 0) {
    // Start every trial with empty queues; the start barrier holds the other threads.
    FlushTrace(10000);
    writtenBefore = g_writtenInfoLines.load();
    markersBefore = g_missingMarkers.load();
  }
  int frame = 0;
  for (auto _ : state) bench::traceFrame(kCamera, frame++);
  if (state.thread_index() == 0) {
    // All threads are past the stop barrier here; this is outside the timing.
    countTraceLines(state, writtenBefore);
    state.counters["markers"] = static_cast<double>(g_missingMarkers.load() - markersBefore);
  }
}

void runSpdlog(benchmark::State& state, spdlog::logger& logger) {
  std::size_t overrunBefore = 0;
  if (state.thread_index() == 0) {
    drainSpdlog();
    overrunBefore = spdlog::thread_pool()->overrun_counter();
  }
  int frame = 0;
  for (auto _ : state) bench::spdlogFrame(logger, kCamera, frame++);
  if (state.thread_index() == 0) {
    drainSpdlog();
    state.counters["calls"] = static_cast<double>(state.iterations()) * state.threads();
    state.counters["dropped"] = static_cast<double>(spdlog::thread_pool()->overrun_counter() - overrunBefore);
  }
}

void BM_SpdlogAsync(benchmark::State& state) { runSpdlog(state, *g_spdlogBlock); }
void BM_SpdlogAsyncOverrun(benchmark::State& state) { runSpdlog(state, *g_spdlogOverrun); }

// The caller's own cost with a consumer that keeps up: each thread empties the
// queue every kPacedBatch of its calls with the clock stopped, so neither
// logger drops or blocks and the two policies no longer matter.
constexpr int kPacedBatch = 1000;

template <typename Log, typename Drain>
void runPaced(benchmark::State& state, Log log, Drain drain) {
  int frame = 0;
  for (auto _ : state) {
    log(frame);
    if (++frame % kPacedBatch == 0) {
      state.PauseTiming();
      drain();
      state.ResumeTiming();
    }
  }
}

void BM_TraceLogPaced(benchmark::State& state) {
  std::uint64_t writtenBefore = 0;
  if (state.thread_index() == 0) {
    FlushTrace(10000);
    writtenBefore = g_writtenInfoLines.load();
  }
  runPaced(state, [](int i) { bench::traceFrame(kCamera, i); }, [] { FlushTrace(10000); });
  if (state.thread_index() == 0) countTraceLines(state, writtenBefore);
}

void BM_SpdlogAsyncPaced(benchmark::State& state) {
  if (state.thread_index() == 0) drainSpdlog();
  runPaced(state, [](int i) { bench::spdlogFrame(*g_spdlogBlock, kCamera, i); }, [] { drainSpdlog(); });
  if (state.thread_index() == 0) {
    drainSpdlog();
    state.counters["calls"] = static_cast<double>(state.iterations()) * state.threads();
    state.counters["dropped"] = 0;
  }
}

struct Measured {
  double realNs = 0;  // per call
  double calls = 0;
  double dropped = 0;
  double markers = 0;
  // Per line that reached the file: the cost of delivered work when some is dropped.
  double nsPerDelivered() const { return calls > dropped ? realNs * calls / (calls - dropped) : 0.0; }
  double dropPercent() const { return calls > 0 ? 100.0 * dropped / calls : 0.0; }
};

// Every repetition of one case, for its median and spread.
struct Repetitions {
  std::vector<Measured> runs;

  template <typename Field>
  std::vector<double> sorted(Field field) const {
    std::vector<double> values;
    for (const Measured& m : runs) values.push_back(field(m));
    std::sort(values.begin(), values.end());
    return values;
  }
  template <typename Field>
  double median(Field field) const {
    const std::vector<double> v = sorted(field);
    if (v.empty()) return 0.0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  template <typename Field>
  double low(Field field) const {
    const std::vector<double> v = sorted(field);
    return v.empty() ? 0.0 : v.front();
  }
  template <typename Field>
  double high(Field field) const {
    const std::vector<double> v = sorted(field);
    return v.empty() ? 0.0 : v.back();
  }
};

const auto kPerCall = [](const Measured& m) { return m.realNs; };
const auto kPerDelivered = [](const Measured& m) { return m.nsPerDelivered(); };
const auto kDropPercent = [](const Measured& m) { return m.dropPercent(); };

// Console output as usual, plus every repetition's numbers for the summary (which
// --benchmark_display_aggregates_only therefore leaves empty).
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal: the output is often kept in a file.
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      results_[{run.run_name.function_name, run.threads}].runs.push_back(measured(run));
    }
  }

  const Repetitions* find(const std::string& name, int threads) const {
    const auto it = results_.find({name, threads});
    return it == results_.end() || it->second.runs.empty() ? nullptr : &it->second;
  }

 private:
  static Measured measured(const Run& run) {
    return Measured{run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit),
                    counter(run, "calls"), counter(run, "dropped"), counter(run, "markers")};
  }

  static double counter(const Run& run, const char* name) {
    const auto it = run.counters.find(name);
    return it == run.counters.end() ? 0.0 : it->second.value;
  }

  std::map<std::pair<std::string, std::int64_t>, Repetitions> results_;
};

struct AllocationCount {
  std::uint64_t callerNew = 0;     // operator new on the calling thread
  std::uint64_t callerMalloc = 0;  // malloc family on the calling thread (includes operator new)
  std::uint64_t allNew = 0;        // operator new anywhere in the process
  std::uint64_t allMalloc = 0;     // malloc family anywhere in the process
  std::uint64_t dropped = 0;
};

constexpr int kWarmUpCalls = 20000;
constexpr int kCountedCalls = 100000;
constexpr int kCallsBetweenDrains = 2000;  // well under either queue, so nothing is dropped or blocked

// Counts allocations over kCountedCalls after a warm-up; `drain` empties the
// logger's queue between batches and its own allocations are left out.
template <typename Log, typename Drain>
AllocationCount countAllocations(Log log, Drain drain) {
  for (int i = 0; i < kWarmUpCalls; ++i) {
    log(i);
    if ((i + 1) % kCallsBetweenDrains == 0) drain();
  }
  drain();

  std::uint64_t drainNew = 0;
  std::uint64_t drainMalloc = 0;
  const std::uint64_t newBefore = t_newCalls;
  const std::uint64_t mallocBefore = t_mallocCalls;
  const std::uint64_t newAllBefore = g_newCalls.load();
  const std::uint64_t mallocAllBefore = g_mallocCalls.load();
  for (int i = 0; i < kCountedCalls; ++i) {
    log(i);
    if ((i + 1) % kCallsBetweenDrains == 0) {
      const std::uint64_t n = t_newCalls;
      const std::uint64_t m = t_mallocCalls;
      drain();
      drainNew += t_newCalls - n;
      drainMalloc += t_mallocCalls - m;
    }
  }
  AllocationCount count;
  count.callerNew = t_newCalls - newBefore - drainNew;
  count.callerMalloc = t_mallocCalls - mallocBefore - drainMalloc;
  count.allNew = g_newCalls.load() - newAllBefore;
  count.allMalloc = g_mallocCalls.load() - mallocAllBefore;
  drain();
  return count;
}

std::string threadsText(int threads) { return threads == 1 ? "1 thread" : std::to_string(threads) + " threads"; }

// "median (min-max)" of one field over the repetitions.
template <typename Field>
std::string spread(const Repetitions& r, Field field, const char* unit) {
  char text[96];
  std::snprintf(text, sizeof text, "%.1f%s (%.1f-%.1f, %zu runs)", r.median(field), unit, r.low(field),
                r.high(field), r.runs.size());
  return text;
}

template <typename Field>
void printComparison(const SummaryReporter& reporter, const char* ours, const char* peer, const char* label,
                     int threads, Field field, const char* what) {
  const Repetitions* a = reporter.find(ours, threads);
  const Repetitions* b = reporter.find(peer, threads);
  if (!a || !b || b->median(field) <= 0) {
    std::printf("  %-9s %s: not measured\n", threadsText(threads).c_str(), label);
    return;
  }
  std::printf("  %-9s %s: ratio %.2f   TraceLog %s vs spdlog %s %s\n", threadsText(threads).c_str(), label,
              a->median(field) / b->median(field), spread(*a, field, " ns").c_str(), spread(*b, field, " ns").c_str(),
              what);
}

void printDrops(const SummaryReporter& reporter, const char* benchmark, const char* name, int threads) {
  const Repetitions* r = reporter.find(benchmark, threads);
  if (!r) return;
  std::printf("  %-22s %-9s dropped %s of the lines", name, threadsText(threads).c_str(),
              spread(*r, kDropPercent, "%").c_str());
  if (std::strcmp(benchmark, "BM_TraceLog") == 0) {
    std::printf(", queue-full markers %.0f (median)", r->median([](const Measured& m) { return m.markers; }));
  }
  std::printf("\n");
}

void printAllocations(const char* name, const AllocationCount& c) {
  const auto perCall = [](std::uint64_t n) { return static_cast<double>(n) / kCountedCalls; };
  const auto u = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
  // The malloc figure includes operator new, so it is the headline when there is one.
  std::printf("allocations per %s call (steady state): %.4f\n", name,
              perCall(kMallocCounted ? c.callerMalloc : c.callerNew));
  if (kMallocCounted) {
    std::printf("  calling thread: %llu operator new, %llu malloc family in %d calls\n", u(c.callerNew),
                u(c.callerMalloc), kCountedCalls);
    std::printf("  whole process (incl. writer/worker thread): %llu operator new, %llu malloc family\n", u(c.allNew),
                u(c.allMalloc));
  } else {
    std::printf("  calling thread: %llu operator new in %d calls (malloc not counted in this build)\n",
                u(c.callerNew), kCountedCalls);
    std::printf("  whole process (incl. writer/worker thread): %llu operator new\n", u(c.allNew));
  }
  std::printf("  lines dropped while counting: %llu\n", u(c.dropped));
}

constexpr int kSustainedThreads = 2;
constexpr int kSustainedLinesPerMs = 50;  // per thread: 2 x 50k lines/s
constexpr int kSustainedSeconds = 2;
constexpr int kSustainedRepetitions = 3;

struct Sustained {
  std::uint64_t calls = 0;
  std::uint64_t dropped = 0;
  double linesPerSecond = 0;  // as achieved
};

// Each thread logs a burst every millisecond on absolute deadlines, so a slow
// burst is caught up and the rate stays what was asked.
template <typename Log>
Sustained runSustained(Log log) {
  std::atomic<std::uint64_t> calls{0};
  const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
  std::vector<std::thread> threads;
  for (int t = 0; t < kSustainedThreads; ++t) {
    threads.emplace_back([&] {
      int frame = 0;
      for (int ms = 0; ms < kSustainedSeconds * 1000; ++ms) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        for (int i = 0; i < kSustainedLinesPerMs; ++i) log(frame++);
      }
      calls.fetch_add(static_cast<std::uint64_t>(frame));
    });
  }
  for (auto& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Sustained result;
  result.calls = calls.load();
  result.linesPerSecond = seconds > 0 ? static_cast<double>(result.calls) / seconds : 0.0;
  return result;
}

void printSustained(const char* name, const std::vector<Sustained>& runs) {
  std::printf("  %-22s", name);
  for (const Sustained& r : runs) {
    std::printf("  dropped %llu of %llu (%.0f lines/s achieved);", static_cast<unsigned long long>(r.dropped),
                static_cast<unsigned long long>(r.calls), r.linesPerSecond);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  // The box is shared and single runs swing a lot, so by default each case runs
  // five times and the summary gives the median and the range; any of these
  // flags given on the command line wins.
  std::vector<char*> args(argv, argv + argc);
  const auto given = [&](const char* flag) {
    for (int i = 1; i < argc; ++i) {
      if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
    }
    return false;
  };
  char repetitions[] = "--benchmark_repetitions=5";
  char minTime[] = "--benchmark_min_time=0.3";
  if (!given("--benchmark_repetitions")) args.insert(args.begin() + 1, repetitions);
  if (!given("--benchmark_min_time")) args.insert(args.begin() + 1, minTime);
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();

  benchmark::Initialize(&argc, argv);
  bool keepLogs = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep-logs") == 0) {
      keepLogs = true;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return 1;
    }
  }

  char pattern[] = "/tmp/trace_log_bench_XXXXXX";
  const char* home = mkdtemp(pattern);
  if (!home) {
    std::perror("mkdtemp");
    return 1;
  }
  setenv("LUMO_HOME", home, 1);

  // File output only: the callback then sees just the writer's finished lines.
  InitTrace("trace_log_bench", kTraceOutputFile, onWrittenLine);
  const std::string tracePath = TraceFilePath();
  if (tracePath.empty()) {
    std::fprintf(stderr, "the trace file could not be opened under %s\n", home);
    return 1;
  }

  const std::string folder = std::filesystem::path(tracePath).parent_path().string();
  spdlog::init_thread_pool(kSpdlogQueueSize, 1);
  g_spdlogBlock = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("block", folder + "/spdlog_block.log", true);
  g_spdlogOverrun =
      spdlog::create_async_nb<spdlog::sinks::basic_file_sink_mt>("overrun", folder + "/spdlog_overrun.log", true);
  // Same fields as a trace line prefix: label, time, delta ms, thread id, module.
  for (const auto& logger : {g_spdlogBlock, g_spdlogOverrun}) {
    logger->set_pattern("%-10l: (%H:%M:%S:%e |%5o) %-10t COMMON     %v");
    logger->set_level(spdlog::level::info);
  }

  std::printf("trace file: %s\nspdlog files: %s/spdlog_{block,overrun}.log\n\n", tracePath.c_str(), folder.c_str());
  std::fflush(stdout);

  benchmark::RegisterBenchmark("BM_TraceLog", BM_TraceLog)->Threads(1)->Threads(2)->UseRealTime();
  benchmark::RegisterBenchmark("BM_SpdlogAsync", BM_SpdlogAsync)->Threads(1)->Threads(2)->UseRealTime();
  benchmark::RegisterBenchmark("BM_SpdlogAsyncOverrun", BM_SpdlogAsyncOverrun)->Threads(1)->Threads(2)->UseRealTime();
  benchmark::RegisterBenchmark("BM_TraceLogPaced", BM_TraceLogPaced)->Threads(1)->Threads(2)->UseRealTime();
  benchmark::RegisterBenchmark("BM_SpdlogAsyncPaced", BM_SpdlogAsyncPaced)->Threads(1)->Threads(2)->UseRealTime();

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Steady-state allocations, measured after the timed runs so those stay unaffected.
  const std::uint64_t traceWrittenBefore = (FlushTrace(10000), g_writtenInfoLines.load());
  AllocationCount traceAllocs = countAllocations([](int i) { bench::traceFrame(kCamera, i); },
                                                 [] { FlushTrace(10000); });
  traceAllocs.dropped = static_cast<std::uint64_t>(kWarmUpCalls + kCountedCalls) -
                        (g_writtenInfoLines.load() - traceWrittenBefore);
  const std::size_t overrunBefore = spdlog::thread_pool()->overrun_counter();
  AllocationCount spdlogAllocs = countAllocations([](int i) { bench::spdlogFrame(*g_spdlogBlock, kCamera, i); },
                                                  [] { drainSpdlog(); });
  spdlogAllocs.dropped = spdlog::thread_pool()->overrun_counter() - overrunBefore;

  // Sustained load, after the timed runs: real time paces it, so it is not a timing.
  std::vector<Sustained> traceSustained;
  std::vector<Sustained> spdlogSustained;
  for (int i = 0; i < kSustainedRepetitions; ++i) {
    FlushTrace(10000);
    const std::uint64_t writtenBefore = g_writtenInfoLines.load();
    Sustained t = runSustained([](int frame) { bench::traceFrame(kCamera, frame); });
    FlushTrace(10000);
    const std::uint64_t written = g_writtenInfoLines.load() - writtenBefore;
    t.dropped = t.calls > written ? t.calls - written : 0;
    traceSustained.push_back(t);

    drainSpdlog();
    const std::size_t overrunBefore = spdlog::thread_pool()->overrun_counter();
    Sustained o = runSustained([](int frame) { bench::spdlogFrame(*g_spdlogOverrun, kCamera, frame); });
    drainSpdlog();
    o.dropped = spdlog::thread_pool()->overrun_counter() - overrunBefore;
    spdlogSustained.push_back(o);
  }

  std::printf("\n--- summary ---\n");
  std::printf("Times are Google Benchmark real time per call: median (min-max) over the repetitions; with 2 threads\n"
              "that is wall time divided by the calls of both threads together. Both loggers format the same line on\n"
              "the caller's side and write it to a file from one background thread.\n");
  std::printf("\nlike for like, both drained outside the timing (queues emptied every %d calls per thread with the\n"
              "clock stopped, so neither drops nor blocks):\n",
              kPacedBatch);
  for (int threads : {1, 2}) {
    printComparison(reporter, "BM_TraceLogPaced", "BM_SpdlogAsyncPaced", "paced", threads, kPerCall, "per call");
  }
  std::printf("\nlike for like, both non-blocking under saturation with drops counted (%s against %s):\n", kTraceName,
              kSpdlogOverrunName);
  for (int threads : {1, 2}) {
    printComparison(reporter, "BM_TraceLog", "BM_SpdlogAsyncOverrun", "saturated", threads, kPerCall, "per call");
    printComparison(reporter, "BM_TraceLog", "BM_SpdlogAsyncOverrun", "saturated", threads, kPerDelivered,
                    "per line that reached the file");
  }
  for (int threads : {1, 2}) {
    printDrops(reporter, "BM_TraceLog", kTraceName, threads);
    printDrops(reporter, "BM_SpdlogAsyncOverrun", kSpdlogOverrunName, threads);
    printDrops(reporter, "BM_TraceLogPaced", "TraceLog (paced)", threads);
  }

  std::printf("\nsustained %d lines/s from %d threads for %d s (%d lines per thread each millisecond), %d runs:\n",
              kSustainedThreads * kSustainedLinesPerMs * 1000, kSustainedThreads, kSustainedSeconds,
              kSustainedLinesPerMs, kSustainedRepetitions);
  printSustained(kTraceName, traceSustained);
  printSustained(kSpdlogOverrunName, spdlogSustained);

  std::printf("\nnot like for like, for reference only: %s blocks the caller while its queue (%zu) is full, so under\n"
              "saturation it measures the writer's speed, not the caller's:\n",
              kSpdlogBlockName, kSpdlogQueueSize);
  for (int threads : {1, 2}) {
    if (const Repetitions* r = reporter.find("BM_SpdlogAsync", threads)) {
      std::printf("  %-9s %s per call, dropped %s\n", threadsText(threads).c_str(), spread(*r, kPerCall, " ns").c_str(),
                  spread(*r, kDropPercent, "%").c_str());
    }
  }

  std::printf("\nfull-queue policies:\n");
  std::printf("  %s: drops new lines while its active queue (8000 entries) is full, never blocks\n", kTraceName);
  std::printf("  %s: overwrites the oldest queued message, never blocks (async_overflow_policy::overrun_oldest)\n",
              kSpdlogOverrunName);
  std::printf("  %s: blocks the caller until its queue has room (async_overflow_policy::block)\n", kSpdlogBlockName);

  std::printf("\n");
  printAllocations(kTraceName, traceAllocs);
  printAllocations(kSpdlogBlockName, spdlogAllocs);
  std::printf("(%d warm-up calls, then %d counted calls, queue emptied every %d calls; the counters are live:\n"
              " %llu operator new and %llu malloc-family calls seen in the whole process so far)\n",
              kWarmUpCalls, kCountedCalls, kCallsBetweenDrains, static_cast<unsigned long long>(g_newCalls.load()),
              static_cast<unsigned long long>(g_mallocCalls.load()));

  spdlog::shutdown();
  g_spdlogBlock.reset();
  g_spdlogOverrun.reset();
  ShutdownTrace();
  WaitForLogCleaner(5000);
  benchmark::Shutdown();
  if (keepLogs) {
    std::printf("logs kept in %s\n", home);
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  return 0;
}
