// A large driver package through the digest and the unzip, beside md5sum and
// Info-ZIP's unzip on the same files in the same run.
//
//   build/bin/package_bench [rounds=5] [size_mb=1024] [work_folder]
//
// Made once in a temporary folder (under work_folder when given): a package
// file of size_mb MiB and a zip archive holding size_mb MiB in several entries
// (big files of mixed compressible and incompressible blocks, and many small
// text files). Every measured run is a child process started by this bench:
// md5sum and unzip as themselves, FileDigest and ZipExtractor as this program
// in child mode, so each side pays its own start and the time is the same for
// all: spawn to exit. Peak memory is the child's own VmHWM (peak resident
// set): our children read theirs when their work has ended; md5sum's and
// unzip's is sampled from /proc/<pid>/status every millisecond while they run.
// (wait4's maximum resident set would not do: a spawned child inherits this
// process's peak until its exec.) Each unzip goes into a fresh folder, removed
// outside the timing, and the disk is synced before every timed run; the order
// of the sides reverses from round to round so neither always meets a warmer
// cache (both read the package from the page cache: the figures are of the work,
// not of the disk). unzip runs with -DD: like ours it sets no file times. The
// files are checked: the same digest, the same files and sizes.
#include <fcntl.h>
#include <minizip/zip.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/ChildRun.h"
#include "bench/Spread.h"
#include "drivercheck/FileDigest.h"
#include "drivercheck/ZipExtractor.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr long long kMiB = 1024 * 1024;

// Peak resident set of a process in KiB, from its status file; -1 when gone.
// --- child modes -------------------------------------------------------------

int md5Child(const char* path) {
  const DigestResult result = FileDigest().Md5(QString::fromLocal8Bit(path));
  if (!result.ok()) {
    std::fprintf(stderr, "digest failed: errno %d\n", result.sysErrCode);
    return 1;
  }
  std::printf("%s  %s\nVmHWM %ld\n", qPrintable(result.hex), path, bench::vmHwmKb("self"));
  return 0;
}

int unzipChild(const char* zipPath, const char* dir) {
  ZipExtractor zip;
  ZipResult result = zip.OpenZip(QString::fromLocal8Bit(zipPath));
  if (result.ok()) result = zip.SetUnzipBaseDir(QString::fromLocal8Bit(dir));
  if (result.ok()) result = zip.UnzipAll();
  if (!result.ok()) {
    std::fprintf(stderr, "unzip failed at step %d: code %d sys %d item %s\n", static_cast<int>(result.step),
                 result.code, result.sysErrCode, qPrintable(result.itemName));
    return 1;
  }
  std::printf("VmHWM %ld\n", bench::vmHwmKb("self"));
  return 0;
}

// --- the files -------------------------------------------------------------------

struct Generator {
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  std::uint64_t line = 0;
  void random(std::vector<char>& block) {
    for (char& b : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = static_cast<char>(x);
    }
  }
  // Text that compresses about as well as a driver's INF and catalogue files.
  void text(std::vector<char>& block) {
    std::size_t at = 0;
    char buffer[128];
    while (at < block.size()) {
      const auto n = static_cast<std::size_t>(
          std::snprintf(buffer, sizeof buffer, "HKR,,DriverEntry%llu,%%REG_DWORD%%,0x%08llx ; section %llu\r\n",
                        static_cast<unsigned long long>(line), static_cast<unsigned long long>(line * 2654435761u),
                        static_cast<unsigned long long>(line / 64)));
      ++line;
      const std::size_t take = std::min(block.size() - at, n);
      std::memcpy(block.data() + at, buffer, take);
      at += take;
    }
  }
  // Blocks of 1 MiB: two of every three incompressible, as in an installer.
  void mixed(std::vector<char>& block, long long index) { index % 3 == 2 ? text(block) : random(block); }
};

bool writePackage(const std::string& path, long long bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  Generator gen;
  std::vector<char> block(kMiB);
  for (long long done = 0, index = 0; done < bytes; ++index) {
    gen.mixed(block, index);
    const std::size_t n = static_cast<std::size_t>(std::min<long long>(bytes - done, kMiB));
    if (std::fwrite(block.data(), 1, n, f) != n) {
      std::fclose(f);
      return false;
    }
    done += static_cast<long long>(n);
  }
  return std::fclose(f) == 0;
}

// Eight big entries and 256 small text files, size_mb MiB in all.
bool writeArchive(const std::string& path, long long bytes) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  Generator gen;
  std::vector<char> block(kMiB);
  bool ok = true;
  const auto add = [&](const std::string& name, long long size) {
    zip_fileinfo info{};
    ok = ok && zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                     Z_DEFAULT_COMPRESSION, size >= 0xffffffffLL) == ZIP_OK;
    for (long long done = 0, index = 0; ok && done < size; ++index) {
      gen.mixed(block, index);
      const long long n = std::min<long long>(size - done, kMiB);
      ok = zipWriteInFileInZip(zip, block.data(), static_cast<unsigned>(n)) == ZIP_OK;
      done += n;
    }
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  };
  constexpr int kSmall = 256;
  constexpr long long kSmallBytes = 16 * 1024;
  const long long smallTotal = std::min(bytes / 4, kSmall * kSmallBytes);
  for (int i = 0; i < kSmall && ok; ++i) {
    zip_fileinfo info{};
    const std::string name = "Display.Driver/inf/part" + std::to_string(i) + ".inf";
    ok = zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                               Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
    std::vector<char> text(static_cast<std::size_t>(smallTotal / kSmall));
    gen.text(text);
    ok = ok && zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size())) == ZIP_OK &&
         zipCloseFileInZip(zip) == ZIP_OK;
  }
  const long long big = (bytes - (smallTotal / kSmall) * kSmall) / 8;
  const long long last = bytes - (smallTotal / kSmall) * kSmall - 7 * big;
  for (int i = 0; i < 8; ++i) add("Display.Driver/bin/data" + std::to_string(i) + ".bin", i < 7 ? big : last);
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// Relative path and size of every file: what both unzips must agree on.
std::map<QString, qint64> listing(const QString& root) {
  std::map<QString, qint64> out;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    out[QDir(root).relativeFilePath(path)] = QFileInfo(path).size();
  }
  return out;
}

// --- running ---------------------------------------------------------------------

struct Run {
  bool ok = false;
  double seconds = 0;
  long peakKb = -1;
  std::string out;
};

Run runProcess(const std::vector<std::string>& args) {
  const bench::ChildRun child = bench::runChild(args, 1);
  if (!child.started) {
    std::fprintf(stderr, "%s\n", child.error.c_str());
    return {};
  }
  // Our children print their own peak ("VmHWM <KiB>"); the peers' is the sampled one.
  const std::size_t reported = child.output.find("VmHWM ");
  const long peak = reported != std::string::npos ? std::atol(child.output.c_str() + reported + 6) : child.sampledPeakKb;
  return {child.succeeded(), child.seconds, peak, child.output};
}

bool haveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct Comparison {
  const char* title;
  const char* ours;
  const char* peer;
  std::vector<double> ratios, ourPeaks, peerPeaks;
};

void report(const Comparison& c) {
  const Spread ours = spread(c.ourPeaks);
  std::printf("%s: peak RSS %s median %.1f MiB (min %.1f, max %.1f)", c.title, c.ours, ours.median, ours.low,
              ours.high);
  if (!c.ratios.empty()) {
    const Spread r = spread(c.ratios);
    const Spread peer = spread(c.peerPeaks);
    std::printf(", %s median %.1f MiB; throughput %s / %s median %.3f (min %.3f, max %.3f)", c.peer, peer.median,
                c.ours, c.peer, r.median, r.low, r.high);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool md5Mode = argc == 3 && std::strcmp(argv[1], "--md5") == 0;
  const bool unzipMode = argc == 4 && std::strcmp(argv[1], "--unzip") == 0;
  if (md5Mode || unzipMode) ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a child never outlives the bench
  if (md5Mode) return md5Child(argv[2]);
  if (unzipMode) return unzipChild(argv[2], argv[3]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const long long sizeMb = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1024;
  const long long bytes = sizeMb * kMiB;
  QTemporaryDir work(argc > 3 ? QString::fromLocal8Bit(argv[3]) + "/package_bench-XXXXXX" : QString());
  if (!work.isValid()) {
    std::fprintf(stderr, "cannot make a work folder\n");
    return 1;
  }
  const std::string dir = work.path().toStdString();
  const std::string package = dir + "/package.exe";
  const std::string archive = dir + "/package.zip";
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;

  std::printf("making a %lld MiB package and a %lld MiB archive in %s ...\n", sizeMb, sizeMb, dir.c_str());
  std::fflush(stdout);
  if (!writePackage(package, bytes) || !writeArchive(archive, bytes)) {
    std::fprintf(stderr, "cannot write the files in %s\n", dir.c_str());
    return 1;
  }
  const double archiveMb = static_cast<double>(QFileInfo(QString::fromStdString(archive)).size()) / kMiB;
  std::printf("archive: %.1f MiB compressed; %d rounds; time is spawn to exit of the child; "
              "ratio = peer's time / ours (above 1: ours is faster)\n",
              archiveMb, rounds);
  std::printf("%5s %-13s %8s %7s %8s %6s\n", "round", "side", "s", "MiB/s", "RSS MiB", "ratio");

  const bool haveMd5sum = haveProgram("md5sum");
  const bool haveUnzip = haveProgram("unzip");
  if (!haveMd5sum) std::printf("md5sum is not installed: the digest runs without a peer\n");
  if (!haveUnzip) std::printf("unzip is not installed (Debian package unzip): the unzip comparison is skipped\n");

  Comparison md5{"MD5", "FileDigest", "md5sum", {}, {}, {}};
  Comparison unzip{"unzip", "ZipExtractor", "unzip", {}, {}, {}};
  const double mb = static_cast<double>(bytes) / kMiB;
  const auto row = [&](int round, const char* side, const Run& run, double ratio) {
    std::printf("%5d %-13s %8.3f %7.0f %8.1f ", round, side, run.seconds, mb / run.seconds, run.peakKb / 1024.0);
    if (ratio > 0) std::printf("%6.3f", ratio);
    std::printf("\n");
  };
  // One round of a comparison: its rows, its ratio and both peaks.
  const auto record = [&](int round, Comparison& c, const Run& ours, const Run& peer, bool peerRan) {
    const double ratio = peerRan ? peer.seconds / ours.seconds : 0;
    row(round, c.ours, ours, ratio);
    c.ourPeaks.push_back(ours.peakKb / 1024.0);
    if (!peerRan) return;
    row(round, c.peer, peer, 0);
    c.ratios.push_back(ratio);
    c.peerPeaks.push_back(peer.peakKb / 1024.0);
  };
  const QString ourFolder = QString::fromStdString(dir + "/ours");
  const QString peerFolder = QString::fromStdString(dir + "/peer");
  std::map<QString, qint64> expected;
  for (int round = 1; round <= rounds; ++round) {
    const bool reversed = round % 2 == 0;
    // Digest.
    Run ours, peer;
    for (int turn = 0; turn < 2; ++turn) {
      const bool oursNow = (turn == 0) != reversed;
      if (!oursNow && !haveMd5sum) continue;
      Run& run = oursNow ? ours : peer;
      ::sync();  // the last unzip's writes drain before, not during, the next timing
      run = oursNow ? runProcess({self, "--md5", package}) : runProcess({"md5sum", package});
      if (!run.ok) {
        std::fprintf(stderr, "%s failed\n", oursNow ? "FileDigest" : "md5sum");
        return 1;
      }
    }
    if (haveMd5sum && ours.out.substr(0, 32) != peer.out.substr(0, 32)) {
      std::fprintf(stderr, "the digests differ: %s vs %s\n", ours.out.c_str(), peer.out.c_str());
      return 1;
    }
    record(round, md5, ours, peer, haveMd5sum);

    // Unzip, each into a fresh folder; the results must agree file by file.
    for (int turn = 0; turn < 2; ++turn) {
      const bool oursNow = (turn == 0) != reversed;
      if (!oursNow && !haveUnzip) continue;
      const QString& folder = oursNow ? ourFolder : peerFolder;
      QDir(folder).removeRecursively();
      ::sync();
      Run& run = oursNow ? ours : peer;
      run = oursNow ? runProcess({self, "--unzip", archive, folder.toStdString()})
                    : runProcess({"unzip", "-q", "-o", "-DD", archive, "-d", folder.toStdString()});
      if (!run.ok) {
        std::fprintf(stderr, "%s failed\n", oursNow ? "ZipExtractor" : "unzip");
        return 1;
      }
      const std::map<QString, qint64> files = listing(folder);
      if (expected.empty()) expected = files;
      if (files != expected || files.empty()) {
        std::fprintf(stderr, "%s left different files\n", oursNow ? "ZipExtractor" : "unzip");
        return 1;
      }
      QDir(folder).removeRecursively();
    }
    record(round, unzip, ours, peer, haveUnzip);
    std::fflush(stdout);
  }
  report(md5);
  report(unzip);
  return 0;
}
