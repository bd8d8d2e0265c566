#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where an extraction stopped: the caller logs each point with its own line.
enum class ZipStep {
  kNone,
  kOpen,        // OpenZip
  kSetBaseDir,  // SetUnzipBaseDir
  kGetItem,     // reading the central directory, or an entry refused by the first pass
  kUnzipItem,   // inflating or writing one entry
};

enum ZipError : int {
  kZipOk = 0,
  kZipOpen = 1,            // missing, unreadable, or not a zip archive
  kZipBaseDir = 2,         // the base folder cannot be made or opened
  kZipBadArchive = 3,      // the central directory or an entry header is damaged
  kZipUnsupported = 4,     // encrypted entry or a compression method other than stored/deflated
  kZipUnsafeName = 5,      // "..", ".", empty component, absolute, drive or stream colon, backslash, control byte,
                           // not UTF-8
  kZipSpecialEntry = 6,    // symbolic link, device, fifo or socket entry
  kZipNameClash = 7,       // the same name twice (any case), or a file where a folder must go
  kZipTooManyEntries = 8,  // over the entry bound
  kZipTooLarge = 9,        // declared or inflated bytes over the size bound
  kZipCorrupt = 10,        // inflate error, or data shorter than its header says
  kZipCrc = 11,            // the inflated data does not match its CRC
  kZipPathBlocked = 12,    // a link, file or folder already stands where an entry goes
  kZipWrite = 13,          // creating, writing or renaming a file failed (a full disk among them)
  kZipCancelled = 14,
  kZipNotOpen = 15,        // a step called out of order
};

struct ZipResult {
  ZipStep step = ZipStep::kNone;
  int code = kZipOk;
  // errno for the system's failures; minizip's or zlib's (negative) code for the archive's.
  int sysErrCode = 0;
  QString itemName;  // the entry at fault, empty when none
  bool ok() const { return code == kZipOk; }
};

struct ZipProgress {
  std::uint64_t entriesDone = 0;
  std::uint64_t entriesTotal = 0;
  std::uint64_t bytesDone = 0;   // inflated bytes written so far
  std::uint64_t bytesTotal = 0;  // what the archive declares
};

// What a file entry held, to tell later whether the unpacked file still holds it.
struct ZipEntryDigest {
  std::string name;   // relative to the base folder, '/'-separated
  QByteArray sha256;  // raw bytes
};

// Streams a zip archive into a folder, entry by entry through one fixed
// buffer. The central directory is checked whole before anything is written
// (names, links, bounds, clashes), so a hostile archive is refused with the
// disk untouched; what still fails later (damaged data, a full disk, a
// cancel) removes everything this run wrote, folders included. Each file is
// written under a temporary name and renamed when complete. Nothing already
// inside the folder is followed or replaced: it is meant to be fresh.
// One extraction per object; Cancel() may come from any thread.
class ZipExtractor {
 public:
  static constexpr std::uint64_t kDefaultMaxBytes = 16ull << 30;
  static constexpr std::uint64_t kDefaultMaxEntries = 100000;
  static constexpr std::size_t kBufferBytes = 256 * 1024;

  // Called on the extracting thread: at the start, after each entry, and
  // within a large entry every few megabytes.
  using ProgressFn = std::function<void(const ZipProgress&)>;

  explicit ZipExtractor(std::uint64_t maxTotalBytes = kDefaultMaxBytes,
                        std::uint64_t maxEntries = kDefaultMaxEntries);
  ~ZipExtractor();
  ZipExtractor(const ZipExtractor&) = delete;
  ZipExtractor& operator=(const ZipExtractor&) = delete;

  // Whether an entry may be extracted, judged on its name as stored in the
  // archive; `landing` is where it goes, relative to the base folder and
  // '/'-separated (a folder's trailing '/' dropped). Refused: an empty name or
  // component, ".", "..", a leading '/', a backslash, a colon, a control byte,
  // bytes that are not UTF-8.
  static bool acceptEntryName(const std::string& stored, std::string& landing);

  ZipResult OpenZip(const QString& zipPath);
  // Creates the folder (and missing parents) when needed; those are removed again on failure.
  ZipResult SetUnzipBaseDir(const QString& dir);
  // The first pass over the central directory; UnzipAll runs it when not yet done.
  ZipResult ReadItems();
  std::uint64_t itemCount() const { return entries_.size(); }
  std::uint64_t declaredBytes() const { return declaredBytes_; }
  ZipResult UnzipAll(const ProgressFn& progress = {});
  // The SHA-256 of each file the last UnzipAll wrote, hashed as it streamed, in archive
  // order; empty unless it succeeded.
  const std::vector<ZipEntryDigest>& entryDigests() const { return digests_; }
  void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
  void Close();

 private:
  struct Entry {
    std::string name;  // as stored, '/'-separated; a folder's without its trailing '/'
    bool folder = false;
    bool executable = false;
    std::uint64_t size = 0;
  };

  ZipResult readItems();
  ZipResult unzipEntry(const Entry& entry, ZipProgress& progress, const ProgressFn& report);
  ZipResult writeFile(const Entry& entry, int dirFd, const std::string& dirRel, const std::string& leaf,
                      ZipProgress& progress, const ProgressFn& report);
  ZipResult openFolder(const std::string& rel, const std::string& itemName, int& fd);
  void forgetFolderCache();
  void undo();

  std::uint64_t maxBytes_;
  std::uint64_t maxEntries_;
  std::atomic<bool> cancelled_{false};
  void* zip_ = nullptr;  // unzFile
  bool empty_ = false;   // a valid archive of no entries, which minizip cannot open
  bool itemsRead_ = false;
  std::vector<Entry> entries_;
  std::uint64_t declaredBytes_ = 0;
  std::uint64_t archiveBytes_ = 0;  // the archive file's size
  std::vector<char> buffer_;

  int baseFd_ = -1;
  std::vector<std::string> createdBase_;  // absolute, outermost first
  // Written in this run, relative to the base folder, in creation order.
  std::vector<std::string> createdFolders_;
  std::vector<std::string> writtenFiles_;
  std::vector<ZipEntryDigest> digests_;
  std::string pendingTemp_;  // a file being written, before its rename
  std::uint64_t tempCounter_ = 0;
  // The last entry's folder stays open: archives list a folder's files together.
  std::string cachedRel_;
  int cachedFd_ = -1;
};
