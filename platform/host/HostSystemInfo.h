#pragma once

#include "platform/SystemInfo.h"

namespace platform::host {

class HostSystemInfo final : public ISystemInfo {
 public:
  OsVersion osVersion() override;
  std::string executablePath() override;
  std::string machineUniqueId() override;
};

}  // namespace platform::host
