#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/OwnedFile.h"

namespace platform {

namespace {

// An exclusive flock on the open descriptor: released by the kernel when the
// process ends, and O_CLOEXEC keeps children from carrying it on.
class HostOwnedFile final : public IOwnedFile {
 public:
  explicit HostOwnedFile(int fd) : fd_(fd) {}
  ~HostOwnedFile() override { ::close(fd_); }
  HostOwnedFile(const HostOwnedFile&) = delete;
  HostOwnedFile& operator=(const HostOwnedFile&) = delete;

  bool append(const char* data, std::size_t length) override {
    while (length > 0) {
      const ssize_t n = ::write(fd_, data, length);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data += n;
      length -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool truncate(std::uint64_t size) override {
    int result;
    do {
      result = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (result != 0 && errno == EINTR);
    return result == 0;
  }

  std::uint64_t size() override {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

 private:
  int fd_;
};

}  // namespace

OwnedFileResult openOwnedFile(const std::string& path) {
  OwnedFileResult result;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    result.errorCode = errno;
    return result;
  }
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      result.status = OwnedFileResult::Status::Taken;
    } else {
      result.errorCode = error;
    }
    return result;
  }
  result.status = OwnedFileResult::Status::Opened;
  result.file = std::make_unique<HostOwnedFile>(fd);
  return result;
}

}  // namespace platform
