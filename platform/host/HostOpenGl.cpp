#include "platform/OpenGl.h"

namespace platform::host {

namespace {
class HostOpenGl final : public IOpenGl {};
}  // namespace

std::unique_ptr<IOpenGl> makeHostOpenGl() { return std::make_unique<HostOpenGl>(); }

}  // namespace platform::host
