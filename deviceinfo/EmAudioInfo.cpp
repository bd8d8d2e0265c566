#include "deviceinfo/EmAudioInfo.h"

#include <QString>

#include "platform/Devices.h"
#include "platform/Platform.h"
#include "system_wrappers/TraceLog.h"

namespace em {

namespace {

const char* failureText(platform::AudioFailure failure) {
  switch (failure) {
    case platform::AudioFailure::CreateEnumerator:
      return "Failed to create enumerator";
    case platform::AudioFailure::EnumerateDevices:
      return "Failed to enumerate devices";
    case platform::AudioFailure::GetDeviceCount:
      return "Failed to get device count";
    case platform::AudioFailure::None:
      break;
  }
  return "";
}

std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

}  // namespace

bool GetAudioDeviceInfo(std::vector<AudioDeviceRecord>& devices) {
  return GetAudioDeviceInfo(platform::current(), devices);
}

bool GetAudioDeviceInfo(platform::Platform& platform, std::vector<AudioDeviceRecord>& devices) {
  devices.clear();
  const std::vector<platform::AudioSetupDevice> setup = platform.devices().audioSetupDevices();
  const platform::AudioRenderEndpoints render = platform.devices().activeRenderEndpoints();
  for (const platform::AudioRenderEndpoint& endpoint : render.endpoints) {
    AudioDeviceRecord record{endpoint.friendlyName, endpoint.id, {}};
    const std::string id = lower(endpoint.id);
    for (const platform::AudioSetupDevice& device : setup) {
      if (!id.empty() && lower(device.instanceId).find(id) != std::string::npos)
        record.driverVersion = device.driverVersion;
    }
    devices.push_back(std::move(record));
  }
  if (render.failure != platform::AudioFailure::None) {
    LUMO_ERROR("%s", failureText(render.failure));
    return false;
  }
  return true;
}

}  // namespace em
