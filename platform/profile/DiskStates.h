#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::profile {

// The "disks" section of the machine state file: drive root → free space that
// replaces the profile's, {"free_bytes": 12884901888, "free_bytes_to_caller": 12884901888},
// so a disk can fill up or be cleaned up while the program runs.
inline constexpr char kDiskStateSection[] = "disks";

struct DiskStateRecord {
  std::optional<std::uint64_t> freeBytes;
  std::optional<std::uint64_t> freeBytesToCaller;
};

// The entry of `section` for this root; roots compare ignoring case, as drive
// letters do. Members that are not unsigned integers count as absent.
DiskStateRecord diskState(const nlohmann::json& section, const std::string& root);

}  // namespace platform::profile
