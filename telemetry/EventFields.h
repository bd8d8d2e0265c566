#pragma once

#include <string>

// The card and driver an event is about, as the display-card list gives
// them: IDs as four-digit hexadecimal text.
struct EventGpuDescription {
  std::string hardwareId;
  std::string vendorId;
  std::string deviceId;
  std::string driverName;
  std::string driverVersion;
  std::string driverDate;
};

// The driver package offered as the update.
struct EventNewDriver {
  std::string name;
  std::string url;
  std::string md5;
  std::string version;
  std::string date;
  std::string fileSize;
};
