#pragma once

#include <cstdint>
#include <string>

// PCI vendor of a display card. There is no value 3.
enum class CardVendorType : std::int32_t { Unknown = 0, NVIDIA = 1, AMD = 2, Intel = 4 };

// Whether a card is built into the processor or a card of its own.
enum class GraphicsCardType : std::int32_t { Integrated = 0, Discrete = 1 };

// "8086" Intel, "10DE" NVIDIA, "1002" and "1022" AMD (case does not matter), else Unknown.
CardVendorType vendorTypeFromId(const std::string& vendorId);
// "AMD", "INTEL", "NVIDIA" in any case, else Unknown.
CardVendorType vendorTypeFromName(const std::string& vendorName);
