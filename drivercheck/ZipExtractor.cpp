/*
 * Extracts in two passes over one minizip handle. OpenZip records the archive size and detects an
 * entry-less archive before minizip sees it, and SetUnzipBaseDir creates the base folder and holds
 * it open as a descriptor. readItems validates every central-directory entry into entries_;
 * UnzipAll then walks the same entries in the same order, writing each through openFolder and
 * writeFile relative to that descriptor. createdBase_, createdFolders_, writtenFiles_ and
 * pendingTemp_ record what this run made, and undo removes them in reverse. SetUnzipBaseDir must
 * precede UnzipAll, which runs the item pass itself when it has not succeeded yet.
 */
#include "drivercheck/ZipExtractor.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <unordered_set>

namespace {

// 4 << 20 is 4,194,304 bytes, the amount inflated within one entry between two progress reports.
constexpr std::uint64_t kProgressStepBytes = 4 << 20;
// These are host values from the upper byte of "version made by". Only for these two hosts are the
// upper 16 bits of the external attributes read as a Unix mode.
constexpr unsigned kHostUnix = 3;
constexpr unsigned kHostMac = 19;
// The DOS folder bit in the low byte of the external attributes. It is consulted only when no Unix
// file type is present.
constexpr unsigned kDosFolderAttribute = 0x10;

unzFile handle(void* zip) { return static_cast<unzFile>(zip); }

// The entry name as the caller logs it: control bytes would break the log line.
QString printable(const std::string& raw) {
  // Invalid UTF-8 decodes to replacement characters, so the logged name can differ from the stored
  // bytes.
  QString name = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
  for (QChar& c : name)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QChar('?');
  return name;
}

// Names are relative, '/'-separated and plain: nothing that climbs, roots
// itself, names a drive or an alternate stream, or hides a separator.
bool safeName(const std::string& path) {
  if (path.empty() || path.front() == '/') return false;
  for (const unsigned char c : path)
    if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') return false;
  // Everything after the unzip (the cache cleaner among it) reaches the files
  // through Qt, which reads names as UTF-8: a name it cannot decode is a file
  // it can neither find nor remove.
  const QString decoded = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
  // A round trip through UTF-8 must give back the same bytes. A lone 0xE9 byte decodes to U+FFFD,
  // which re-encodes as three bytes, so the name is refused.
  if (decoded.toUtf8() != QByteArray::fromRawData(path.data(), static_cast<qsizetype>(path.size()))) return false;
  std::size_t start = 0;
  // The bound is <= so that a trailing '/' yields one last empty part: "a/" splits into "a" and
  // "", and is refused. "a//b" is refused the same way.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string_view part(path.data() + start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

// Windows folds case: two names that differ only there are one file on the target.
std::string folded(const std::string& path) {
  // Only ASCII letters are folded; "É" and "é" stay distinct keys.
  std::string out = path;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string joined(const std::string& folder, const std::string& leaf) {
  // joined("", "x") gives "x"; joined("a/b", "x") gives "a/b/x".
  return folder.empty() ? leaf : folder + "/" + leaf;
}

ZipResult failure(ZipStep step, int code, int sys, const std::string& item = {}) {
  // An empty item leaves itemName empty; any other is passed through printable for the log.
  return {step, code, sys, item.empty() ? QString() : printable(item)};
}

// Repeats partial writes until all bytes are out and retries on EINTR. A write of zero bytes is
// reported as ENOSPC, so the caller always has an errno to log.
bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Moves a finished file to its name unless something is already there.
int renameNoReplace(int dirFd, const char* from, const char* to) {
  // Returns 0 or the errno value itself, not -1, so the caller can map EEXIST to kZipPathBlocked.
  if (::renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return 0;
  // Only EINVAL and ENOSYS fall through to the plain rename; EEXIST and every other error is
  // returned as it is.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: the folder is ours alone, so look, then move.
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes even a dangling link at the target count as present.
  if (::fstatat(dirFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(dirFd, from, dirFd, to) == 0 ? 0 : errno;
}

// An archive of no entries is its end record alone, at offset 0, which
// minizip takes for "no end record found".
bool emptyArchive(int fd) {
  struct stat st {};
  // The end record is 22 bytes plus a comment of at most 0xffff bytes. A file size outside that
  // range cannot be a lone end record.
  if (::fstat(fd, &st) != 0 || st.st_size < 22 || st.st_size > 22 + 0xffff) return false;
  unsigned char record[22];
  if (::pread(fd, record, sizeof record, 0) != static_cast<ssize_t>(sizeof record)) return false;
  const auto le16 = [&](int at) { return record[at] | (record[at + 1] << 8); };
  // Checks the "PK\5\6" signature, both entry counts (offsets 8 and 10) at zero, and a comment
  // length (offset 20) that fills exactly the rest of the file. A 22-byte file therefore needs a
  // comment length of 0.
  return record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6 && le16(8) == 0 && le16(10) == 0 &&
         le16(20) == st.st_size - 22;
}

}  // namespace

bool ZipExtractor::acceptEntryName(const std::string& stored, std::string& landing) {
  // "dir/" lands as "dir". "dir//" lands as "dir/", which safeName refuses for its empty last
  // part.
  landing = !stored.empty() && stored.back() == '/' ? stored.substr(0, stored.size() - 1) : stored;
  return safeName(landing);
}

ZipExtractor::ZipExtractor(std::uint64_t maxTotalBytes, std::uint64_t maxEntries)
    : maxBytes_(maxTotalBytes), maxEntries_(maxEntries) {}

// Close only releases descriptors and the archive handle; it removes nothing from disk.
ZipExtractor::~ZipExtractor() { Close(); }

void ZipExtractor::Close() {
  forgetFolderCache();
  if (baseFd_ >= 0) ::close(baseFd_);
  baseFd_ = -1;
  if (zip_) unzClose(handle(zip_));
  zip_ = nullptr;
  empty_ = false;
}

ZipResult ZipExtractor::OpenZip(const QString& zipPath) {
  // Reopening resets only the per-archive state. baseFd_ and the creation lists are kept.
  if (zip_) unzClose(handle(zip_));
  zip_ = nullptr;
  empty_ = false;
  itemsRead_ = false;
  entries_.clear();
  declaredBytes_ = 0;
  const QByteArray path = QFile::encodeName(zipPath);
  // minizip says only "no"; the system's reason comes from opening it ourselves.
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(ZipStep::kOpen, kZipOpen, errno);
  struct stat st {};
  // archiveBytes_ later bounds the sum of compressed sizes in readItems. It is 0 when fstat fails.
  archiveBytes_ = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  empty_ = emptyArchive(fd);
  ::close(fd);
  // An empty archive succeeds with zip_ left null. readItems and UnzipAll treat empty_ as a valid
  // archive that has no entries.
  if (empty_) return {};
  zip_ = unzOpen64(path.constData());
  // sysErrCode carries a minizip code here, not an errno.
  if (!zip_) return failure(ZipStep::kOpen, kZipOpen, UNZ_BADZIPFILE);
  return {};
}

ZipResult ZipExtractor::SetUnzipBaseDir(const QString& dir) {
  forgetFolderCache();
  if (baseFd_ >= 0) ::close(baseFd_);
  baseFd_ = -1;
  createdBase_.clear();
  // An empty path is refused before anything is created.
  if (dir.isEmpty()) return failure(ZipStep::kSetBaseDir, kZipBaseDir, EINVAL);
  // The missing part of the path, innermost first.
  std::vector<std::string> missing;
  // Walks upward from the cleaned absolute path and stops at the first component that exists, or
  // at the root. With /a present, "/a/b/c" gives missing = ["/a/b/c", "/a/b"].
  for (QString path = QDir::cleanPath(QDir().absoluteFilePath(dir));;) {
    const std::string native = QFile::encodeName(path).toStdString();
    struct stat st {};
    // lstat does not follow links, so a link counts as an existing component.
    if (::lstat(native.c_str(), &st) == 0) break;
    if (errno != ENOENT) return failure(ZipStep::kSetBaseDir, kZipBaseDir, errno);
    missing.push_back(native);
    const QString parent = QFileInfo(path).path();
    if (parent == path) break;
    path = parent;
  }
  // Creates folders outermost first. A folder that appeared in the meantime (EEXIST) is accepted
  // but not recorded, so undo leaves it in place.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0755) == 0) {
      createdBase_.push_back(*it);
    } else if (errno != EEXIST) {
      const int err = errno;
      // Removes whatever this call had already created, which is recorded in createdBase_.
      undo();
      return failure(ZipStep::kSetBaseDir, kZipBaseDir, err);
    }
  }
  // The folder itself, never where a link in its place points.
  baseFd_ = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (baseFd_ < 0) {
    const int err = errno;
    undo();
    return failure(ZipStep::kSetBaseDir, kZipBaseDir, err);
  }
  return {};
}

ZipResult ZipExtractor::ReadItems() {
  ZipResult result = readItems();
  // A refused archive leaves no folder behind that SetUnzipBaseDir made.
  if (!result.ok()) undo();
  return result;
}

ZipResult ZipExtractor::readItems() {
  entries_.clear();
  declaredBytes_ = 0;
  // An empty archive counts as read at once.
  itemsRead_ = empty_;
  if (empty_) return {};
  if (!zip_) return failure(ZipStep::kGetItem, kZipNotOpen, 0);
  unz_global_info64 global{};
  if (const int err = unzGetGlobalInfo64(handle(zip_), &global); err != UNZ_OK)
    return failure(ZipStep::kGetItem, kZipBadArchive, err);
  // The declared count is checked first so an oversized directory is refused before it is walked.
  if (global.number_entry > maxEntries_) return failure(ZipStep::kGetItem, kZipTooManyEntries, 0);
  if (global.number_entry == 0) {
    itemsRead_ = true;
    return {};
  }

  std::unordered_set<std::string> files;
  std::unordered_set<std::string> folders;
  std::uint64_t compressedBytes = 0;
  // A name length is a 16-bit field, so 0x10000 bytes hold any stored name, with one byte to
  // spare.
  std::vector<char> nameBuffer(0x10000 + 1);
  for (int err = unzGoToFirstFile(handle(zip_)); err != UNZ_END_OF_LIST_OF_FILE; err = unzGoToNextFile(handle(zip_))) {
    if (err != UNZ_OK) return failure(ZipStep::kGetItem, kZipBadArchive, err);
    if (cancelled_.load(std::memory_order_relaxed)) return failure(ZipStep::kGetItem, kZipCancelled, 0);
    // The declared count can be stale (it wraps at 65535 without zip64): count what is there.
    if (entries_.size() >= maxEntries_) return failure(ZipStep::kGetItem, kZipTooManyEntries, 0);
    unz_file_info64 info{};
    if (const int e = unzGetCurrentFileInfo64(handle(zip_), &info, nameBuffer.data(),
                                              static_cast<uLong>(nameBuffer.size()), nullptr, 0, nullptr, 0);
        e != UNZ_OK)
      return failure(ZipStep::kGetItem, kZipBadArchive, e);
    // The name is cut to the reported length, clamped to the buffer, and not at the first NUL. An
    // embedded NUL therefore stays visible and is refused on the next line.
    const std::string raw(nameBuffer.data(), std::min<std::size_t>(info.size_filename, nameBuffer.size() - 1));
    if (raw.find('\0') != std::string::npos) return failure(ZipStep::kGetItem, kZipUnsafeName, 0, raw);

    // The upper byte of "version made by" names the host that wrote the entry.
    const unsigned host = static_cast<unsigned>(info.version >> 8);
    const unsigned mode = (host == kHostUnix || host == kHostMac) ? static_cast<unsigned>(info.external_fa >> 16) : 0;
    const unsigned type = mode & S_IFMT;
    if (type != 0 && type != S_IFREG && type != S_IFDIR) return failure(ZipStep::kGetItem, kZipSpecialEntry, 0, raw);

    Entry entry;
    // A folder is recognized by a trailing '/', a Unix folder mode, or the DOS bit when no Unix
    // type is given.
    entry.folder = (!raw.empty() && raw.back() == '/') || type == S_IFDIR ||
                   (type == 0 && (info.external_fa & kDosFolderAttribute));
    if (!acceptEntryName(raw, entry.name)) return failure(ZipStep::kGetItem, kZipUnsafeName, 0, raw);
    if (!entry.folder) {
      // Bit 0 of the flags marks encryption. Only method 0 (stored) and deflate are accepted.
      if ((info.flag & 1) || (info.compression_method != 0 && info.compression_method != Z_DEFLATED))
        return failure(ZipStep::kGetItem, kZipUnsupported, 0, raw);
      // The executable flag is set when any execute bit is present, which happens only for Unix
      // and Mac hosts; all others yield mode 0.
      entry.executable = (mode & 0111) != 0;
      entry.size = info.uncompressed_size;
      // The test is written as a subtraction so the sum cannot overflow; declaredBytes_ never
      // exceeds maxBytes_. With a bound of 16 GiB and 15 GiB already declared, a 2 GiB entry is
      // refused.
      if (entry.size > maxBytes_ - declaredBytes_) return failure(ZipStep::kGetItem, kZipTooLarge, 0, raw);
      declaredBytes_ += entry.size;
      // Entries sharing one piece of compressed data (a small archive that inflates to a
      // huge one) together claim more than the archive holds.
      if (info.compressed_size > archiveBytes_ - compressedBytes)
        return failure(ZipStep::kGetItem, kZipTooLarge, 0, raw);
      compressedBytes += info.compressed_size;
    }

    // Keys are case-folded, so "A.txt" and "a.txt" clash as files. Folder keys may repeat.
    const std::string key = folded(entry.name);
    if (entry.folder) folders.insert(key);
    else if (!files.insert(key).second) return failure(ZipStep::kGetItem, kZipNameClash, 0, raw);
    // Every ancestor of an entry becomes a folder key: "a/b/c.txt" adds "a" and "a/b".
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
      folders.insert(key.substr(0, slash));
    entries_.push_back(std::move(entry));
  }
  // A file where another entry needs a folder.
  for (const Entry& entry : entries_)
    if (!entry.folder && folders.count(folded(entry.name)))
      return failure(ZipStep::kGetItem, kZipNameClash, 0, entry.name);
  // itemsRead_ is set only on success, so a failed pass is run again by UnzipAll.
  itemsRead_ = true;
  return {};
}

ZipResult ZipExtractor::UnzipAll(const ProgressFn& progress) {
  // An empty archive passes with no handle; its loop never runs because entries_ is empty.
  if (!zip_ && !empty_) return failure(ZipStep::kUnzipItem, kZipNotOpen, 0);
  if (baseFd_ < 0) return failure(ZipStep::kSetBaseDir, kZipNotOpen, 0);
  createdFolders_.clear();
  writtenFiles_.clear();
  digests_.clear();
  pendingTemp_.clear();
  ZipResult result;
  // Goes through the public ReadItems, so a refusal here also removes the base folders.
  if (!itemsRead_) result = ReadItems();
  if (result.ok()) {
    buffer_.resize(kBufferBytes);
    ZipProgress done{0, entries_.size(), 0, declaredBytes_};
    if (progress) progress(done);
    for (std::size_t i = 0; i < entries_.size() && result.ok(); ++i) {
      // Steps through the archive in the same order as readItems, so entries_[i] describes the
      // current file.
      const int err = i == 0 ? unzGoToFirstFile(handle(zip_)) : unzGoToNextFile(handle(zip_));
      if (err != UNZ_OK) {
        result = failure(ZipStep::kGetItem, kZipBadArchive, err, entries_[i].name);
        break;
      }
      result = unzipEntry(entries_[i], done, progress);
      if (!result.ok()) break;
      ++done.entriesDone;
      if (progress) progress(done);
    }
  }
  // Only the cached folder is closed here; on success baseFd_ stays open.
  forgetFolderCache();
  if (!result.ok()) {
    // Removes every file and folder this run made and clears digests, so entryDigests is empty
    // after any failure.
    undo();
    digests_.clear();
    return result;
  }
  // Clearing the lists after success keeps a later undo, such as one from a refused ReadItems,
  // from removing this run's output.
  createdBase_.clear();
  createdFolders_.clear();
  writtenFiles_.clear();
  return result;
}

ZipResult ZipExtractor::unzipEntry(const Entry& entry, ZipProgress& progress, const ProgressFn& report) {
  if (cancelled_.load(std::memory_order_relaxed)) return failure(ZipStep::kUnzipItem, kZipCancelled, 0, entry.name);
  int dirFd = -1;
  // A folder entry only creates its path; nothing is written for it.
  if (entry.folder) return openFolder(entry.name, entry.name, dirFd);
  const std::size_t slash = entry.name.rfind('/');
  // "a/b/c.txt" splits into "a/b" and "c.txt". "c.txt" gives an empty dirRel, which means the base
  // folder.
  const std::string dirRel = slash == std::string::npos ? std::string() : entry.name.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
  if (ZipResult r = openFolder(dirRel, entry.name, dirFd); !r.ok()) return r;
  return writeFile(entry, dirFd, dirRel, leaf, progress, report);
}

ZipResult ZipExtractor::writeFile(const Entry& entry, int dirFd, const std::string& dirRel, const std::string& leaf,
                                  ZipProgress& progress, const ProgressFn& report) {
  // A half-written entry never carries its real name.
  std::string temp;
  int fd = -1;
  // O_EXCL and O_NOFOLLOW never open an existing name or link; on EEXIST the next counter value is
  // tried, up to 100 names. Any other error stops the loop.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = ".lumo-unzip-" + std::to_string(++tempCounter_) + ".part";
    fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  entry.executable ? 0755 : 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  // After the loop, errno is the one left by the last openat.
  if (fd < 0) return failure(ZipStep::kUnzipItem, kZipWrite, errno, entry.name);
  // Stored relative to the base folder so undo can unlink it through baseFd_.
  pendingTemp_ = joined(dirRel, temp);

  ZipResult result;
  QCryptographicHash sha256(QCryptographicHash::Sha256);
  if (const int err = unzOpenCurrentFile(handle(zip_)); err != UNZ_OK) {
    result = failure(ZipStep::kUnzipItem, kZipBadArchive, err, entry.name);
  } else {
    std::uint64_t written = 0;
    std::uint64_t sinceReport = 0;
    while (true) {
      if (cancelled_.load(std::memory_order_relaxed)) {
        result = failure(ZipStep::kUnzipItem, kZipCancelled, 0, entry.name);
        break;
      }
      // Returns the number of bytes inflated, 0 at the end of the entry, or a negative minizip or
      // zlib code.
      const int n = unzReadCurrentFile(handle(zip_), buffer_.data(), static_cast<unsigned>(buffer_.size()));
      if (n < 0) {
        result = failure(ZipStep::kUnzipItem, kZipCorrupt, n, entry.name);
        break;
      }
      if (n == 0) break;
      written += static_cast<std::uint64_t>(n);
      progress.bytesDone += static_cast<std::uint64_t>(n);
      // Counted on what was inflated, whatever the headers claim.
      if (progress.bytesDone > maxBytes_) {
        result = failure(ZipStep::kUnzipItem, kZipTooLarge, 0, entry.name);
        break;
      }
      if (!writeAll(fd, buffer_.data(), static_cast<std::size_t>(n))) {
        result = failure(ZipStep::kUnzipItem, kZipWrite, errno, entry.name);
        break;
      }
      sha256.addData(QByteArrayView(buffer_.data(), n));
      sinceReport += static_cast<std::uint64_t>(n);
      // With a 256 KiB buffer, a report comes after every 16 full reads of one entry.
      if (report && sinceReport >= kProgressStepBytes) {
        sinceReport = 0;
        report(progress);
      }
    }
    // The CRC is compared only when the whole declared size was read.
    const int closed = unzCloseCurrentFile(handle(zip_));
    if (result.ok()) {
      if (closed == UNZ_CRCERROR) result = failure(ZipStep::kUnzipItem, kZipCrc, closed, entry.name);
      else if (closed != UNZ_OK) result = failure(ZipStep::kUnzipItem, kZipCorrupt, closed, entry.name);
      else if (written != entry.size) result = failure(ZipStep::kUnzipItem, kZipCorrupt, 0, entry.name);
    }
  }
  // A failing close counts as a write failure.
  if (::close(fd) != 0 && result.ok()) result = failure(ZipStep::kUnzipItem, kZipWrite, errno, entry.name);
  if (result.ok()) {
    // The rename stays within one folder. A name already at leaf gives kZipPathBlocked, and the
    // temporary file is then unlinked below.
    if (const int err = renameNoReplace(dirFd, temp.c_str(), leaf.c_str()); err != 0) {
      result = failure(ZipStep::kUnzipItem, err == EEXIST ? kZipPathBlocked : kZipWrite, err, entry.name);
    } else {
      // Recorded only after the rename, so undo removes the final name, not the temporary one.
      writtenFiles_.push_back(entry.name);
      digests_.push_back({entry.name, sha256.result()});
    }
  }
  if (!result.ok()) ::unlinkat(dirFd, temp.c_str(), 0);
  pendingTemp_.clear();
  return result;
}

ZipResult ZipExtractor::openFolder(const std::string& rel, const std::string& itemName, int& fd) {
  // The base folder is returned without touching the cache.
  if (rel.empty()) {
    fd = baseFd_;
    return {};
  }
  // The cached descriptor is owned by the cache, so callers must not close it.
  if (cachedFd_ >= 0 && rel == cachedRel_) {
    fd = cachedFd_;
    return {};
  }
  forgetFolderCache();
  // One component at a time from the base, never through a link: an existing
  // link inside the folder must not carry an entry out of it.
  int current = baseFd_;
  for (std::size_t start = 0; start < rel.size();) {
    std::size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    const std::string part = rel.substr(start, slash - start);
    int err = 0;
    // Only folders created here are recorded, as full relative paths ("a", then "a/b"), so undo
    // can remove children first.
    if (::mkdirat(current, part.c_str(), 0755) == 0) createdFolders_.push_back(rel.substr(0, slash));
    else if (errno != EEXIST) err = errno;
    // An existing link fails with ELOOP and an existing file with ENOTDIR; both are reported as
    // kZipPathBlocked.
    const int next = err ? -1 : ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && !err) err = errno;
    // Each intermediate descriptor is closed once the next one is open; baseFd_ is never closed
    // here.
    if (current != baseFd_) ::close(current);
    if (next < 0)
      return failure(ZipStep::kUnzipItem, err == ELOOP || err == ENOTDIR ? kZipPathBlocked : kZipWrite, err, itemName);
    current = next;
    start = slash + 1;
  }
  // The innermost descriptor becomes the cache and stays open until forgetFolderCache.
  cachedRel_ = rel;
  cachedFd_ = current;
  fd = current;
  return {};
}

void ZipExtractor::forgetFolderCache() {
  if (cachedFd_ >= 0) ::close(cachedFd_);
  cachedFd_ = -1;
  cachedRel_.clear();
}

void ZipExtractor::undo() {
  forgetFolderCache();
  if (baseFd_ >= 0) {
    if (!pendingTemp_.empty()) ::unlinkat(baseFd_, pendingTemp_.c_str(), 0);
    // Files go before folders, so folders are empty by the time they are removed. A folder that
    // still holds other content fails to unlink and stays.
    for (auto it = writtenFiles_.rbegin(); it != writtenFiles_.rend(); ++it) ::unlinkat(baseFd_, it->c_str(), 0);
    for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it)
      ::unlinkat(baseFd_, it->c_str(), AT_REMOVEDIR);
    ::close(baseFd_);
    baseFd_ = -1;
  }
  // Base folders are removed innermost first. rmdir leaves any folder that is not empty.
  for (auto it = createdBase_.rbegin(); it != createdBase_.rend(); ++it) ::rmdir(it->c_str());
  pendingTemp_.clear();
  writtenFiles_.clear();
  createdFolders_.clear();
  createdBase_.clear();
}
