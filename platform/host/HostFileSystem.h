#pragma once

#include <string>

#include "platform/FileSystem.h"

namespace platform::host {

class HostFileSystem final : public IFileSystem {
 public:
  // "/", the block-device mounts (not loop devices), network and RAM file systems.
  std::vector<std::string> diskRoots() override;
  // The kind of the file system mounted at `root`; NoRootDir when nothing is mounted there.
  DriveType driveType(const std::string& root) override;
  DiskSpace diskSpace(const std::string& root) override;
  std::string systemDirectory() override;
};

// The drive kind of one mount: network file systems are remote, tmpfs and ramfs
// RAM disks, optical media CD-ROMs, a block device whose disk says "removable"
// under `sysRoot` (normally /sys) removable, anything else fixed.
DriveType mountDriveType(const std::string& fsType, const std::string& device, const std::string& sysRoot = "/sys");

}  // namespace platform::host
