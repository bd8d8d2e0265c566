#pragma once

#include <cstdint>

namespace platform {
class Platform;
}

namespace em {

// Total and available physical memory in MB (rounded down).
bool GetMemoryInfo(std::uint64_t& totalMb, std::uint64_t& availableMb);
bool GetMemoryInfo(platform::Platform& platform, std::uint64_t& totalMb, std::uint64_t& availableMb);

}  // namespace em
