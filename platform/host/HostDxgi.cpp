#include "platform/Dxgi.h"

namespace platform::host {

namespace {
class HostDxgi final : public IDxgi {};
}  // namespace

std::unique_ptr<IDxgi> makeHostDxgi() { return std::make_unique<HostDxgi>(); }

}  // namespace platform::host
