#include "platform/Firmware.h"

namespace platform::host {

namespace {
class HostFirmware final : public IFirmware {};
}  // namespace

std::unique_ptr<IFirmware> makeHostFirmware() { return std::make_unique<HostFirmware>(); }

}  // namespace platform::host
