#include "platform/host/HostFileSystem.h"

#include <mntent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace platform::host {

namespace {

struct Mount {
  std::string device;
  std::string dir;
  std::string type;
};

std::vector<Mount> mounts() {
  std::vector<Mount> all;
  if (FILE* table = setmntent("/proc/self/mounts", "r")) {
    mntent entry{};
    char buffer[4096];
    while (getmntent_r(table, &entry, buffer, sizeof buffer)) all.push_back({entry.mnt_fsname, entry.mnt_dir, entry.mnt_type});
    endmntent(table);
  }
  return all;
}

bool isRemoteType(const std::string& type) {
  static const char* const kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "ceph", "fuse.glusterfs"};
  return std::find(std::begin(kRemote), std::end(kRemote), type) != std::end(kRemote);
}

bool isRamType(const std::string& type) { return type == "tmpfs" || type == "ramfs"; }

bool isBlockDevice(const std::string& device) {
  return device.rfind("/dev/", 0) == 0 && device.rfind("/dev/loop", 0) != 0;
}

// The "removable" flag of the whole disk a block device (or one of its partitions) belongs to.
bool removableDisk(const std::string& device, const std::string& sysRoot) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path node = fs::canonical(device, ec);  // /dev/disk/by-uuid/… and /dev/mapper/… are links
  if (ec) node = device;
  fs::path block = fs::canonical(fs::path(sysRoot) / "class/block" / node.filename(), ec);
  if (ec) return false;
  if (fs::exists(block / "partition", ec)) block = block.parent_path();
  std::ifstream flag(block / "removable");
  char value = '0';
  return flag >> value && value == '1';
}

}  // namespace

DriveType mountDriveType(const std::string& fsType, const std::string& device, const std::string& sysRoot) {
  if (isRemoteType(fsType)) return DriveType::Remote;
  if (isRamType(fsType)) return DriveType::RamDisk;
  if (fsType == "iso9660" || fsType == "udf" || device.rfind("/dev/sr", 0) == 0) return DriveType::CdRom;
  if (isBlockDevice(device) && removableDisk(device, sysRoot)) return DriveType::Removable;
  return DriveType::Fixed;
}

std::vector<std::string> HostFileSystem::diskRoots() {
  // "/" is always one, whatever the mount table says.
  std::vector<std::string> roots{"/"};
  for (const Mount& m : mounts()) {
    if (!isBlockDevice(m.device) && !isRemoteType(m.type) && !isRamType(m.type)) continue;
    if (std::find(roots.begin(), roots.end(), m.dir) == roots.end()) roots.push_back(m.dir);
  }
  return roots;
}

DriveType HostFileSystem::driveType(const std::string& root) {
  const std::vector<Mount> all = mounts();
  // The last mount on a folder is the one seen there.
  for (auto m = all.rbegin(); m != all.rend(); ++m)
    if (m->dir == root) return mountDriveType(m->type, m->device);
  return root == "/" ? DriveType::Fixed : DriveType::NoRootDir;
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
