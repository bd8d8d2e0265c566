#include "platform/ComRuntime.h"

namespace platform::host {

namespace {
// Nothing to start here: the services the runtime would reach are answered by the platform layer.
class HostComRuntime final : public IComRuntime {
 public:
  std::int32_t initialize() override { return 0; }
  std::int32_t initializeSecurity() override { return 0; }
  void uninitialize() override {}
};
}  // namespace

std::unique_ptr<IComRuntime> makeHostComRuntime() { return std::make_unique<HostComRuntime>(); }

}  // namespace platform::host
