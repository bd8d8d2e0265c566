#include "platform/Dxgi.h"

namespace platform::host {

namespace {

// There is no DXGI here: the library is missing, so no factory can be made
// and everything above sees the "not available" path.
class HostDxgi final : public IDxgi {
 public:
  Factory2Result createFactory2() override {
    Factory2Result result;
    result.status = Factory2Status::NoEntryPoint;
    return result;
  }
  HResult createFactory1(std::unique_ptr<IDxgiFactory>& factory) override {
    factory.reset();
    return hresult::kModuleNotFound;
  }
  HResult createFactory(std::unique_ptr<IDxgiFactory>& factory) override {
    factory.reset();
    return hresult::kModuleNotFound;
  }
  TestWindowResult createTestWindow(const std::string&, const std::string&, int, int, int, int) override {
    return TestWindowResult{TestWindowStatus::ClassNotRegistered, nullptr};
  }
  std::string messageText(HResult hr) override { return hresultMessage(hr); }
};

}  // namespace

std::unique_ptr<IDxgi> makeHostDxgi() { return std::make_unique<HostDxgi>(); }

}  // namespace platform::host
