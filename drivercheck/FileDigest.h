#pragma once

#include <QString>
#include <atomic>
#include <cstddef>

struct DigestResult {
  enum Status { kOk, kUnreadable, kCancelled };
  Status status = kOk;
  QString hex;         // lower-case MD5, set only with kOk when asked for
  QString sha256;      // lower-case SHA-256, set only with kOk when asked for
  int sysErrCode = 0;  // errno when the file could not be opened or read
  bool ok() const { return status == kOk; }
};

// Digests of a package file read in fixed chunks; a failed read is an error,
// never a digest of what was read so far. Cancel() may come from any thread
// and holds for every later call.
class FileDigest {
 public:
  static constexpr std::size_t kChunkBytes = 1 << 20;
  enum Algorithm : unsigned { kMd5 = 1, kSha256 = 2 };

  DigestResult Md5(const QString& path) const { return Compute(path, kMd5); }
  DigestResult Sha256(const QString& path) const { return Compute(path, kSha256); }
  // Each digest of `algorithms` (a set of Algorithm bits) in one read of the file.
  DigestResult Compute(const QString& path, unsigned algorithms) const;
  void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }

 private:
  std::atomic<bool> cancelled_{false};
};
