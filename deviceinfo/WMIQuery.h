#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Firmware.h"

namespace em {

// A small WMI client on ROOT\CIMV2: locator, namespace connection, proxy
// security, then WQL queries.
class WMIQuery {
 public:
  explicit WMIQuery(platform::IFirmware& firmware);

  bool Initialize();
  // The rows of a WQL query; false when it fails or Initialize did not succeed.
  bool Query(const std::string& wql, std::vector<platform::WmiObject>& rows);

 private:
  platform::IFirmware& firmware_;
  std::unique_ptr<platform::IWmiLocator> locator_;
  std::unique_ptr<platform::IWmiServices> services_;
};

}  // namespace em
