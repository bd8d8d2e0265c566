#pragma once

#include "platform/FileSystem.h"

namespace platform::host {

class HostFileSystem final : public IFileSystem {
 public:
  std::vector<std::string> diskRoots() override;
  DiskSpace diskSpace(const std::string& root) override;
  std::string systemDirectory() override;
};

}  // namespace platform::host
