#include "platform/Devices.h"

namespace platform::host {

namespace {
class HostDevices final : public IDevices {};
}  // namespace

std::unique_ptr<IDevices> makeHostDevices() { return std::make_unique<HostDevices>(); }

}  // namespace platform::host
