// The graphics-device reset: every display device switched off and on again.
#include <QThread>

#include "deviceinfo/DeviceIdText.h"
#include "deviceinfo/UpdateDriver.h"
#include "platform/DeviceInstaller.h"
#include "platform/Platform.h"
#include "system_wrappers/TraceLog.h"

namespace {

constexpr int kPauseBetweenMs = 2000;

}  // namespace

std::uint32_t UpdateDriver::ChangeGraphicsDeviceState(const std::string& instanceId, platform::DeviceState state) {
  const platform::StateChangeResult result = platform_.deviceInstaller().changeState(instanceId, state);
  if (result.failedAt == platform::StateChangeStep::SetClassInstallParams)
    LUMO_ERROR("SetupDiSetClassInstallParams err:%d", static_cast<int>(result.error));
  else if (result.failedAt == platform::StateChangeStep::CallClassInstaller)
    LUMO_ERROR("SetupDiCallClassInstaller error:%d", static_cast<int>(result.error));
  return result.error;
}

std::int32_t UpdateDriver::ResetGraphicsDevice() {
  const platform::InstallerDeviceSet set = platform_.deviceInstaller().presentDisplayDevices();
  if (!set.opened) {
    LUMO_ERROR("SetupDiGetClassDevsW error");
    return -1;
  }
  if (set.devices.empty()) return -1;
  std::uint32_t firstFailure = 0;
  int changed = 0;  // devices whose state was asked to change
  bool skipped = false;  // a device left alone is not a reset one
  for (const platform::InstallerDevice& device : set.devices) {
    LUMO_INFO("SetupDiEnumDeviceInfo deviceIndex=%d", static_cast<int>(device.index));
    if (!device.instanceIdRead) {
      LUMO_ERROR("CM_Get_Device_ID error");
      skipped = true;
      continue;
    }
    std::string vendorId;
    std::string deviceId;
    device_text::sliceInstanceId(device.instanceId, vendorId, deviceId);
    LUMO_INFO("reset card vendorID:%s deviceID:%s", vendorId.c_str(), deviceId.c_str());
    ++changed;
    std::uint32_t error = ChangeGraphicsDeviceState(device.instanceId, platform::DeviceState::Disable);
    if (error == 0) {
      QThread::msleep(kPauseBetweenMs);
      error = ChangeGraphicsDeviceState(device.instanceId, platform::DeviceState::Enable);
      // A device left switched off is the worst outcome: one more try before it is reported.
      if (error != 0) {
        LUMO_ERROR("enable failed, once more: %s", device.instanceId.c_str());
        error = ChangeGraphicsDeviceState(device.instanceId, platform::DeviceState::Enable);
      }
    }
    if (error != 0 && firstFailure == 0) firstFailure = error;
  }
  // Nothing reset, or a device passed over, is not a reset.
  if (firstFailure != 0) return static_cast<std::int32_t>(firstFailure);
  return changed == 0 || skipped ? -1 : 0;
}
