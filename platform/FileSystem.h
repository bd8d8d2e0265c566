#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// What GetDriveTypeA answers for a drive root.
enum class DriveType : std::uint32_t {
  Unknown = 0,
  NoRootDir = 1,  // the root names no drive
  Removable = 2,
  Fixed = 3,
  Remote = 4,
  CdRom = 5,
  RamDisk = 6,
};

struct DiskSpace {
  bool ok = false;
  int errorCode = 0;  // system error code when !ok
  std::uint64_t freeBytesToCaller = 0;
  std::uint64_t totalBytes = 0;
  std::uint64_t freeBytes = 0;
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // Roots of the drives of every kind ("C:\\" on a profile machine, mount points here).
  virtual std::vector<std::string> diskRoots() = 0;
  virtual DriveType driveType(const std::string& root) = 0;
  virtual DiskSpace diskSpace(const std::string& root) = 0;
  // The folder that holds the operating system; its disk is the system disk.
  virtual std::string systemDirectory() = 0;
};

// Forces the data written to an open file out to its disk (FlushFileBuffers on
// Windows): a file renamed into place after this never shows up short after a crash.
bool syncFileData(int fd);

// Renames `from` to `to`, replacing a file already there in one step; 0 or the
// system error code. Windows' rename refuses an existing target: there it is
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
int replaceFile(const std::string& from, const std::string& to);

}  // namespace platform
