#pragma once

#include <string>
#include <vector>

namespace platform {
class Platform;
}

namespace em {

// One active render endpoint.
struct AudioDeviceRecord {
  std::string friendlyName;
  std::string endpointId;
  std::string driverVersion;  // of the last setup device whose instance ID contains the endpoint ID
};

// False when the endpoint enumeration failed part-way; what was gathered stays in `devices`.
bool GetAudioDeviceInfo(std::vector<AudioDeviceRecord>& devices);
bool GetAudioDeviceInfo(platform::Platform& platform, std::vector<AudioDeviceRecord>& devices);

}  // namespace em
