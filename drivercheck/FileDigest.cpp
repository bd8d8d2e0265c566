#include "drivercheck/FileDigest.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <cerrno>
#include <vector>

DigestResult FileDigest::Md5(const QString& path) const {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {DigestResult::kUnreadable, {}, errno};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  QCryptographicHash hash(QCryptographicHash::Md5);
  std::vector<char> chunk(kChunkBytes);
  DigestResult result;
  while (true) {
    if (cancelled_.load(std::memory_order_relaxed)) {
      result = {DigestResult::kCancelled, {}, 0};
      break;
    }
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      result = {DigestResult::kUnreadable, {}, errno};
      break;
    }
    if (n == 0) {
      result.hex = QString::fromLatin1(hash.result().toHex());
      break;
    }
    hash.addData(QByteArrayView(chunk.data(), n));
  }
  ::close(fd);
  return result;
}
