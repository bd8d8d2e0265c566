#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <csignal>

namespace lumo::testkit {

// While it lives, a write past `bytes` fails with EFBIG, as on a full disk
// (the limit binds root too). It is the whole process's: only the code under
// test should write files meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : previousHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lower = saved_;
    lower.rlim_cur = std::min(bytes, saved_.rlim_max);
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  void (*previousHandler_)(int);
  rlimit saved_{};
  bool ok_ = false;
};

}  // namespace lumo::testkit
