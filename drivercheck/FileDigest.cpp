/*
 * Computes the requested MD5 and SHA-256 digests of a file in one sequential pass of fixed-size
 * reads, feeding each chunk to every enabled hash. A cancel flag is checked before each read. A
 * set flag, or a failed open or read, returns a status with no digest.
 */
#include "drivercheck/FileDigest.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <cerrno>
#include <optional>
#include <vector>

DigestResult FileDigest::Compute(const QString& path, unsigned algorithms) const {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {DigestResult::kUnreadable, {}, {}, errno};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::optional<QCryptographicHash> md5;
  std::optional<QCryptographicHash> sha256;
  if (algorithms & kMd5) md5.emplace(QCryptographicHash::Md5);
  if (algorithms & kSha256) sha256.emplace(QCryptographicHash::Sha256);
  std::vector<char> chunk(kChunkBytes);
  DigestResult result;
  while (true) {
    if (cancelled_.load(std::memory_order_relaxed)) {
      result = {DigestResult::kCancelled, {}, {}, 0};
      break;
    }
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      // A read interrupted by a signal is retried rather than treated as a failure.
      if (errno == EINTR) continue;
      result = {DigestResult::kUnreadable, {}, {}, errno};
      break;
    }
    // The digests are written only at end of file, so an error or a cancel leaves hex and sha256
    // empty.
    if (n == 0) {
      if (md5) result.hex = QString::fromLatin1(md5->result().toHex());
      if (sha256) result.sha256 = QString::fromLatin1(sha256->result().toHex());
      break;
    }
    const QByteArrayView data(chunk.data(), n);
    if (md5) md5->addData(data);
    if (sha256) sha256->addData(data);
  }
  ::close(fd);
  return result;
}
