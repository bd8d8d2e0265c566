#include "platform/Libraries.h"

namespace platform::host {

namespace {
class HostLibraries final : public ILibraryLoader {};
}  // namespace

std::unique_ptr<ILibraryLoader> makeHostLibraries() { return std::make_unique<HostLibraries>(); }

}  // namespace platform::host
