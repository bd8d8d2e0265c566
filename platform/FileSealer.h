#pragma once

#include <memory>
#include <string>

namespace platform {

// A copy of a file whose bytes nobody can change any more, root included, while the object lives.
class ISealedFile {
 public:
  virtual ~ISealedFile() = default;
  // Where the copy is read and started from while the object lives; our other processes,
  // elevated ones too, open it there.
  virtual const std::string& path() const = 0;
};

// What the copy is for: a program to start may be judged further (its publisher) than data.
enum class SealUse { Read, Start };

struct SealResult {
  enum class Status { Sealed, Refused, Failed };
  Status status = Status::Failed;
  std::unique_ptr<ISealedFile> file;  // set when Sealed
  int systemError = 0;                // when Failed
  std::string reason;                 // one line: why it was Refused or Failed
};

// Makes the copies that are checked and then started or unpacked, so that what runs is what was
// checked: a file a process of the user replaces after the check is not the one that runs.
class IFileSealer {
 public:
  virtual ~IFileSealer() = default;
  virtual SealResult seal(const std::string& path, SealUse use) = 0;
};

namespace host {
// A sealed memory file started through our own descriptor's path; profiles use it too.
std::unique_ptr<IFileSealer> makeHostFileSealer();
}  // namespace host

}  // namespace platform
