#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A file that one process writes alone. While it is open no other process
// can take it; the hold ends with the process however it ends, and child
// processes never inherit it.
class IOwnedFile {
 public:
  virtual ~IOwnedFile() = default;
  // Appends all of `data`, or reports failure.
  virtual bool append(const char* data, std::size_t length) = 0;
  // Cuts the file back to `size` bytes; the next append continues there.
  virtual bool truncate(std::uint64_t size) = 0;
  virtual std::uint64_t size() = 0;
};

struct OwnedFileResult {
  enum class Status { Opened, Taken, Failed };
  Status status = Status::Failed;
  std::unique_ptr<IOwnedFile> file;  // set when Opened
  int errorCode = 0;                 // system error code when Failed
};

// Opens `path` for appending, creating it when missing, and takes it for
// this process; Taken when another live process holds it.
OwnedFileResult openOwnedFile(const std::string& path);

}  // namespace platform
