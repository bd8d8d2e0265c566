#pragma once

#include <cstdint>
#include <vector>

#include "deviceinfo/SmbiosTable.h"

namespace platform {
class Platform;
}

// Access to the raw SMBIOS tables: through the firmware table when the
// system offers it, otherwise through WMI's MSSMBios_RawSMBiosTables.
class SMBIOS {
 public:
  explicit SMBIOS(platform::Platform& platform);
  // The process-wide reader over the current backend, initialised on first use.
  static SMBIOS& instance();

  // Reads and decodes the table; false when neither way gave one.
  bool initialization();
  bool getWmiSmbios();

  bool valid() const { return valid_; }
  std::uint8_t majorVersion() const { return major_; }
  std::uint8_t minorVersion() const { return minor_; }
  const std::vector<std::uint8_t>& tableData() const { return data_; }
  const SmbiosTable& table() const { return table_; }
  const SmbiosDescription& description() const { return description_; }

 private:
  bool readFirmwareTable();
  void take(std::vector<std::uint8_t> data, std::uint8_t major, std::uint8_t minor);

  platform::Platform& platform_;
  bool valid_ = false;
  std::uint8_t major_ = 0;
  std::uint8_t minor_ = 0;
  std::vector<std::uint8_t> data_;
  SmbiosTable table_;
  SmbiosDescription description_;
};
