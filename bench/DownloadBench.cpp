// A large driver package through both loaders, beside curl fetching the same
// file from the same loopback server in the same run.
//
//   build/bin/download_bench [rounds=3] [size_mb=1024] [download_folder]
//
// The downloads land in a temporary folder beside the generated file unless a
// folder is named. Both loaders force the package to disk before the rename
// that publishes it; curl does not, so the peer the ratios are taken against is
// curl followed by `sync -d` on its file (the same work: fetched and on disk).
// Plain curl is shown beside it for what the flush costs.
//
// The file is generated once (real bytes on disk, not a sparse file) and
// served from disk by the test kit's server. Every download runs in a child
// process started by this bench: curl as `curl -s -o <file> <url>` (through a
// shell that then runs `sync -d <file>` for the flushed peer), the loaders as
// this program in child mode. So each side pays its own process start, and the
// time is the same for all: spawn to exit, as this process sees it.
// Peak memory is the downloading process's own VmHWM (peak resident set):
// the loader children read theirs when the download has ended; curl's is
// sampled from /proc/<pid>/status every 2 ms while it runs and taken with the
// maximum resident set the kernel reports at its end (which covers a shell's
// children). CPU is the
// child's user + system time; the server's share stays in this process.
// The order of the sides reverses from round to round.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/ChildRun.h"
#include "bench/Spread.h"
#include "drivercheck/FileLoader.h"
#include "drivercheck/FileLoaderEx.h"
#include "system_wrappers/TraceLog.h"
#include "tests/kit/LoopbackHttpServer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 30 * 60 * 1000;  // bounds a hung child, not a performance claim

// Peak resident set of a process in KiB, from its status file; -1 when gone.
// --- child mode: one download by one loader --------------------------------

// Prints "<VmHWM KiB>" on success; the message on standard error otherwise.
int runChild(int argc, char* argv[]) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the bench
  const std::string which = argv[2];
  const QString url = QString::fromUtf8(argv[3]);
  const QString path = QString::fromUtf8(argv[4]);
  QCoreApplication app(argc, argv);
  InitTrace("DownloadBench", kTraceOutputFile, nullptr);

  QEventLoop loop;
  bool ok = false;
  QString error;
  FileLoader loader;
  FileLoaderEx loaderEx;
  if (which == "fileloader") {
    QObject::connect(&loader, &FileLoader::loadFinish, &loop, [&] {
      ok = true;
      loop.quit();
    });
    QObject::connect(&loader, &FileLoader::loadErrorWithErrorInfo, &loop, [&](int, const QString& message) {
      error = message;
      loop.quit();
    });
    loader.setUrl(url);
    loader.setFilePath(path);
    loader.start({}, kTimeoutMs);
  } else {
    QObject::connect(&loaderEx, &FileLoaderEx::downloadSuccess, &loop, [&] {
      ok = true;
      loop.quit();
    });
    QObject::connect(&loaderEx, &FileLoaderEx::downloadError, &loop, [&](int, const QString& message) {
      error = message;
      loop.quit();
    });
    loaderEx.Init();
    loaderEx.SetResourceUrl(url);
    loaderEx.SetFilePath(path);
    loaderEx.SetTimeoutMs(kTimeoutMs);
    if (const int status = loaderEx.StartDownload(); status != kExOk) error = QString("start status %1").arg(status);
  }
  if (error.isEmpty()) loop.exec();
  const long peak = bench::vmHwmKb("self");
  FlushTrace(2000);
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", which.c_str(), qUtf8Printable(error));
    std::fflush(stderr);
    std::_Exit(1);
  }
  std::printf("%ld\n", peak);
  std::fflush(stdout);
  std::_Exit(0);  // the trace writer is process-wide and never torn down
}

// --- bench ------------------------------------------------------------------

struct Run {
  bool ok = false;
  double seconds = 0;
  double cpuSeconds = 0;
  long peakKb = -1;
  std::string detail;
};

// One side's run: its peak is what a loader child reports about itself, else the sampled one.
Run runProcess(const std::vector<std::string>& args) {
  const bench::ChildRun child = bench::runChild(args, 2);
  if (!child.started) return {false, 0, 0, -1, child.error};
  const bool ok = child.succeeded();
  // A loader child prints its own peak, read when its download had ended.
  const long reported = std::atol(child.output.c_str());
  // wait4's maximum resident set covers the child's waited-for children too (curl under the shell).
  const long peak = reported > 0 ? reported : std::max(child.sampledPeakKb, child.maxRssKb);
  return {ok, child.seconds, child.cpuSeconds, peak, ok ? std::string() : "exit status " + std::to_string(child.status)};
}

// The generated file: 1 MiB of pseudo-random bytes, each copy stamped with its index.
bool generate(const std::string& path, long long bytes) {
  std::vector<unsigned char> block(1 << 20);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (unsigned char& b : block) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<unsigned char>(x);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  for (long long done = 0, index = 0; done < bytes; ++index) {
    std::memcpy(block.data(), &index, sizeof index);
    const std::size_t n = static_cast<std::size_t>(std::min<long long>(bytes - done, static_cast<long long>(block.size())));
    if (std::fwrite(block.data(), 1, n, f) != n) {
      std::fclose(f);
      return false;
    }
    done += static_cast<long long>(n);
  }
  return std::fclose(f) == 0;
}

// Same size and the same bytes at the start, the middle and the end.
bool sameFile(const std::string& a, const std::string& b, long long bytes) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  fa.seekg(0, std::ios::end);
  if (!fa || !fb || static_cast<long long>(fa.tellg()) != bytes) return false;
  std::vector<char> ba(64 * 1024), bb(ba.size());
  for (long long at : {0LL, bytes / 2, std::max(0LL, bytes - static_cast<long long>(ba.size()))}) {
    const std::streamsize n = static_cast<std::streamsize>(std::min<long long>(bytes - at, static_cast<long long>(ba.size())));
    fa.seekg(at);
    fb.seekg(at);
    fa.read(ba.data(), n);
    fb.read(bb.data(), n);
    if (!fa || !fb || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(n)) != 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) return runChild(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const long long sizeMb = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1024;
  const long long bytes = sizeMb * 1024 * 1024;

  QTemporaryDir work;
  if (!work.isValid()) return 1;
  const std::string dir = work.path().toStdString();
  setenv("LUMO_HOME", (dir + "/home").c_str(), 1);  // the loader children's trace logs
  const std::string source = dir + "/package.bin";
  QTemporaryDir downloads(argc > 3 ? QString::fromLocal8Bit(argv[3]) + "/download_bench-XXXXXX" : work.path() + "/d");
  if (!downloads.isValid()) {
    std::fprintf(stderr, "cannot make a folder for the downloads\n");
    return 1;
  }
  const std::string target = downloads.path().toStdString() + "/download.bin";
  if (!generate(source, bytes)) {
    std::fprintf(stderr, "cannot write %s\n", source.c_str());
    return 1;
  }
  lumo::testkit::LoopbackHttpServer server;
  server.serveFile("/package.bin", source);
  if (!server.start()) return 1;
  const std::string url = server.baseUrl() + "/package.bin";
  const std::string self = "/proc/self/exe";
  char selfPath[4096] = {};
  if (::readlink(self.c_str(), selfPath, sizeof selfPath - 1) <= 0) return 1;

  struct Side {
    const char* name;
    std::vector<std::string> args;
  };
  const Side sides[] = {
      {"curl+sync", {"sh", "-c", "curl -s -o \"$1\" \"$2\" && sync -d \"$1\"", "sh", target, url}},
      {"curl", {"curl", "-s", "-o", target, url}},
      {"FileLoader", {selfPath, "--child", "fileloader", url, target}},
      {"FileLoaderEx", {selfPath, "--child", "fileloaderex", url, target}},
  };
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  constexpr int kSides = static_cast<int>(std::size(sides));
  std::printf("%lld MiB from %s into %s, %d rounds; time is spawn to exit of the downloading process, RSS its VmHWM;\n"
              "ratio = throughput / curl+sync's throughput in the same round\n",
              sizeMb, url.c_str(), qUtf8Printable(downloads.path()), rounds);
  std::printf("%5s %-12s %8s %6s %6s %7s %6s\n", "round", "side", "s", "MiB/s", "CPU s", "RSS MiB", "ratio");
  std::vector<double> ratios[kSides], peaks[kSides];
  for (int round = 1; round <= rounds; ++round) {
    std::vector<int> order(kSides);
    for (int i = 0; i < kSides; ++i) order[static_cast<std::size_t>(i)] = i;
    if (round % 2 == 0) std::reverse(order.begin(), order.end());
    Run runs[kSides];
    for (int side : order) {
      std::remove(target.c_str());
      runs[side] = runProcess(sides[side].args);
      if (runs[side].ok && !sameFile(source, target, bytes)) {
        runs[side].ok = false;
        runs[side].detail = "the downloaded file differs from the source";
      }
      if (!runs[side].ok) {
        std::fprintf(stderr, "%s failed: %s\n", sides[side].name, runs[side].detail.c_str());
        return 1;
      }
      std::remove(target.c_str());
    }
    for (int side : order) {
      const double ratio = runs[0].seconds / runs[side].seconds;
      ratios[side].push_back(ratio);
      peaks[side].push_back(runs[side].peakKb / 1024.0);
      std::printf("%5d %-12s %8.3f %6.0f %6.2f %7.1f %6.3f\n", round, sides[side].name, runs[side].seconds,
                  mb / runs[side].seconds, runs[side].cpuSeconds, runs[side].peakKb / 1024.0, ratio);
    }
    std::fflush(stdout);
  }
  for (int side = 0; side < kSides; ++side) {
    const Spread r = spread(ratios[side]);
    const Spread p = spread(peaks[side]);
    std::printf("%-12s ratio median %.3f (min %.3f, max %.3f); peak RSS median %.1f MiB (min %.1f, max %.1f)\n",
                sides[side].name, r.median, r.low, r.high, p.median, p.low, p.high);
  }
  return 0;
}
