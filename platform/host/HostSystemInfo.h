#pragma once

#include "platform/SystemInfo.h"

namespace platform::host {

class HostSystemInfo final : public ISystemInfo {
 public:
  OsVersion osVersion() override;
  std::string executablePath() override;
  std::string machineUniqueId() override;
  std::optional<std::uint32_t> registryDword(const std::string&, const std::string&) override { return std::nullopt; }
};

}  // namespace platform::host
