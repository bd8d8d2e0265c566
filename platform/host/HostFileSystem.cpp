#include "platform/host/HostFileSystem.h"

#include <mntent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace platform::host {

std::vector<std::string> HostFileSystem::diskRoots() {
  // Block-device mounts stand for the fixed disks; "/" is always one.
  std::vector<std::string> roots{"/"};
  if (FILE* mounts = setmntent("/proc/self/mounts", "r")) {
    mntent entry{};
    char buffer[4096];
    while (getmntent_r(mounts, &entry, buffer, sizeof buffer)) {
      const std::string device = entry.mnt_fsname;
      const std::string dir = entry.mnt_dir;
      if (device.rfind("/dev/", 0) != 0 || device.rfind("/dev/loop", 0) == 0) continue;
      if (std::find(roots.begin(), roots.end(), dir) == roots.end()) roots.push_back(dir);
    }
    endmntent(mounts);
  }
  return roots;
}

DiskSpace HostFileSystem::diskSpace(const std::string& root) {
  DiskSpace space;
  struct statvfs info{};
  if (statvfs(root.c_str(), &info) != 0) {
    space.errorCode = errno;
    return space;
  }
  const std::uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  space.ok = true;
  space.freeBytesToCaller = static_cast<std::uint64_t>(info.f_bavail) * unit;
  space.totalBytes = static_cast<std::uint64_t>(info.f_blocks) * unit;
  space.freeBytes = static_cast<std::uint64_t>(info.f_bfree) * unit;
  return space;
}

std::string HostFileSystem::systemDirectory() { return "/"; }

}  // namespace platform::host

namespace platform {

// Files are the host's on every backend: a profile machine writes them here too.
bool syncFileData(int fd) { return ::fdatasync(fd) == 0; }

int replaceFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace platform
