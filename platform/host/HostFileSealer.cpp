#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileSealer.h"

// Not in every system's headers yet: kernels that make memory files non-executable by default
// (vm.memfd_noexec) start one only when it was made with this flag.
#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

namespace platform::host {

namespace {

constexpr std::size_t kCopyChunk = 64u << 20;

// A memory file with every seal set: no write, no resize, no seal taken off, for anyone.
// The path names our process's descriptor, so a child elevated by another tool opens the
// same file while we hold it.
class HostSealedFile final : public ISealedFile {
 public:
  explicit HostSealedFile(int fd)
      : fd_(fd), path_("/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd)) {}
  ~HostSealedFile() override { ::close(fd_); }
  HostSealedFile(const HostSealedFile&) = delete;
  HostSealedFile& operator=(const HostSealedFile&) = delete;

  const std::string& path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

SealResult failed(int error, const std::string& what) {
  SealResult result;
  result.systemError = error;
  result.reason = what + ": " + std::strerror(error);
  return result;
}

int memoryFile(SealUse use) {
  const unsigned flags = MFD_CLOEXEC | MFD_ALLOW_SEALING;
  if (use == SealUse::Start) {
    const int fd = ::memfd_create("lumo-sealed", flags | MFD_EXEC);
    // An older kernel knows no such flag, and starts memory files anyway.
    if (fd >= 0 || errno != EINVAL) return fd;
  }
  return ::memfd_create("lumo-sealed", flags);
}

class HostFileSealer final : public IFileSealer {
 public:
  SealResult seal(const std::string& path, SealUse use) override {
    const int source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return failed(errno, "cannot open " + path);
    SealResult result = copy(source, path, use);
    ::close(source);
    return result;
  }

 private:
  static SealResult copy(int source, const std::string& path, SealUse use) {
    struct stat status {};
    if (::fstat(source, &status) != 0) return failed(errno, "cannot read " + path);
    // A pipe or a device would never end, or end somewhere else each time.
    if (!S_ISREG(status.st_mode)) return failed(EINVAL, path + " is not a plain file");
    const int fd = memoryFile(use);
    if (fd < 0) return failed(errno, "cannot make a memory file for " + path);
    for (;;) {
      const ssize_t n = ::sendfile(fd, source, nullptr, kCopyChunk);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return failed(error, "cannot copy " + path);
    }
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
      const int error = errno;
      ::close(fd);
      return failed(error, "cannot seal the copy of " + path);
    }
    SealResult result;
    result.status = SealResult::Status::Sealed;
    result.file = std::make_unique<HostSealedFile>(fd);
    return result;
  }
};

}  // namespace

std::unique_ptr<IFileSealer> makeHostFileSealer() { return std::make_unique<HostFileSealer>(); }

}  // namespace platform::host
