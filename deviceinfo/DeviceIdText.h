#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "deviceinfo/GraphicsCardRecord.h"

// Windows-shaped texts of the device sources: instance IDs, hexadecimal IDs,
// driver dates and versions, PDH instance names. Pure functions, no logging.
namespace device_text {

// "PCI\VEN..." at the start, in any case.
bool isPciInstanceId(const std::string& instanceId);

// Vendor ID at offset 8 and device ID at offset 17, four characters each;
// false (both left empty) when the ID is shorter than 21 characters.
bool sliceInstanceId(const std::string& instanceId, std::string& vendorId, std::string& deviceId);

// The instance ID begins with the primary display's device ID.
bool beginsWithPrimaryId(const std::string& instanceId, const std::string& primaryId);

// A hexadecimal ID text ("10DE", "10de", "0x10DE"); nullopt when it does not parse.
std::optional<std::uint32_t> parseHexId(const std::string& text);

// Equal texts ignoring ASCII case.
bool equalsIgnoringCase(const std::string& a, const std::string& b);

// FILETIME (100 ns ticks since 1601-01-01) to a UTC SYSTEMTIME.
SystemTime fileTimeToSystemTime(std::uint64_t fileTime);
// "2023/5/9".
std::string driverDateText(const SystemTime& date);

// The user-mode driver version: four 16-bit parts, most significant first, joined by ".".
std::string umdVersionText(std::uint64_t version);

// "%04X".
std::string hexId(std::uint32_t id);

// Every "0x..." number in a PDH instance name, in order; numbers too long for
// 64 bits are left out.
std::vector<std::uint64_t> hexNumbersInName(const std::string& name);

// Joins with "&", leaving out empty parts (and their separators).
std::string joinNonEmpty(const std::vector<std::string>& parts);

}  // namespace device_text
