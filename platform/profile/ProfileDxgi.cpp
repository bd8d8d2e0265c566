#include <algorithm>
#include <string>

#include "platform/Dxbc.h"
#include "platform/Dxgi.h"
#include "platform/profile/MachineProfile.h"
#include "platform/profile/SimulatedCrash.h"

namespace platform::profile {

namespace {

// DXGI_ADAPTER_DESC1 holds the description in 128 wide characters.
std::string limitDescription(const std::string& text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t needed = length == 4 ? 2 : 1;  // outside the BMP: a surrogate pair
    if (units + needed > 127) return text.substr(0, i);
    units += needed;
    i += length;
  }
  return text;
}

// The highest shader model a device of this feature level runs; level 9
// devices take only their own down-level bytecode.
void maxShaderModel(FeatureLevel level, unsigned& major, unsigned& minor) {
  if (level >= FeatureLevel::Level11_0) {
    major = 5, minor = 0;
  } else if (level >= FeatureLevel::Level10_1) {
    major = 4, minor = 1;
  } else if (level >= FeatureLevel::Level10_0) {
    major = 4, minor = 0;
  } else {
    major = 0, minor = 0;
  }
}

bool isFlipModel(std::uint32_t swapEffect) {
  return swapEffect == dxgi::kSwapEffectFlipSequential || swapEffect == dxgi::kSwapEffectFlipDiscard;
}

bool flipModelFormat(std::uint32_t format) {
  // R16G16B16A16_FLOAT, R10G10B10A2_UNORM, R8G8B8A8_UNORM, B8G8R8A8_UNORM
  return format == 10 || format == 24 || format == dxgi::kFormatR8G8B8A8Unorm || format == 87;
}

class ProfileDevice final : public ID3dDevice {
 public:
  ProfileDevice(const DxgiProfile::Adapter& adapter, FeatureLevel level) : adapter_(adapter), level_(level) {}

  FeatureLevel featureLevel() const override { return level_; }
  HResult queryContext1() override {
    simulateFaultAt(adapter_.crashAt, adapter_.crashKind, adapter_.hangAt, "query_context1");
    return adapter_.context1;
  }
  HResult createVertexShader(const std::uint8_t* bytecode, std::size_t size) override {
    simulateFaultAt(adapter_.crashAt, adapter_.crashKind, adapter_.hangAt, "create_vertex_shader");
    return createShader(bytecode, size, dxbc::ProgramType::Vertex, adapter_.vertexShader);
  }
  HResult createPixelShader(const std::uint8_t* bytecode, std::size_t size) override {
    simulateFaultAt(adapter_.crashAt, adapter_.crashKind, adapter_.hangAt, "create_pixel_shader");
    return createShader(bytecode, size, dxbc::ProgramType::Pixel, adapter_.pixelShader);
  }

  const DxgiProfile::Adapter& adapter() const { return adapter_; }

 private:
  HResult createShader(const std::uint8_t* bytecode, std::size_t size, dxbc::ProgramType type, HResult forced) const {
    if (failed(forced)) return forced;
    unsigned major = 0, minor = 0;
    maxShaderModel(level_, major, minor);
    return dxbc::checkShader(bytecode, size, type, major, minor) == dxbc::Problem::None ? hresult::kOk
                                                                                          : hresult::kInvalidArg;
  }

  const DxgiProfile::Adapter& adapter_;
  FeatureLevel level_;
};

class ProfileAdapter final : public IDxgiAdapter {
 public:
  explicit ProfileAdapter(const DxgiProfile::Adapter& adapter) : adapter_(adapter) {}

  HResult getDesc1(AdapterDesc& desc) override {
    simulateFaultAt(adapter_.crashAt, adapter_.crashKind, adapter_.hangAt, "get_desc");
    desc = adapter_.desc;
    desc.description = limitDescription(desc.description);
    return hresult::kOk;
  }
  HResult userModeDriverVersion(std::uint64_t& version) override {
    if (!adapter_.userModeDriverVersion) return hresult::kDxgiUnsupported;
    version = *adapter_.userModeDriverVersion;
    return hresult::kOk;
  }
  HResult createDevice(std::unique_ptr<ID3dDevice>& device) override {
    device.reset();
    simulateFaultAt(adapter_.crashAt, adapter_.crashKind, adapter_.hangAt, "create_device");
    if (failed(adapter_.createDevice)) return adapter_.createDevice;
    // Without an explicit list the runtime asks for 11_0 at most.
    const FeatureLevel level = std::min(adapter_.featureLevel, FeatureLevel::Level11_0);
    device = std::make_unique<ProfileDevice>(adapter_, level);
    return hresult::kOk;
  }

 private:
  const DxgiProfile::Adapter& adapter_;
};

class ProfileWindow final : public ITestWindow {};
class ProfileSwapChain final : public ISwapChain {};

class ProfileFactory final : public IDxgiFactory {
 public:
  ProfileFactory(const DxgiProfile& dxgi, bool factory2) : dxgi_(dxgi), factory2_(factory2) {}

  bool isFactory2() const override { return factory2_; }

  HResult enumAdapters1(std::uint32_t index, std::unique_ptr<IDxgiAdapter>& adapter) override {
    simulateFaultAt(dxgi_.crashAt, dxgi_.crashKind, dxgi_.hangAt, "enum_adapters");
    adapter.reset();
    if (index >= dxgi_.adapters.size()) return hresult::kDxgiNotFound;
    adapter = std::make_unique<ProfileAdapter>(dxgi_.adapters[index]);
    return hresult::kOk;
  }

  HResult createSwapChainForHwnd(ID3dDevice& device, const ITestWindow& window, const SwapChainDesc1& desc,
                                 std::unique_ptr<ISwapChain>& swapChain) override {
    swapChain.reset();
    if (!factory2_) return hresult::kNoInterface;
    auto* ours = dynamic_cast<ProfileDevice*>(&device);
    if (!ours || !dynamic_cast<const ProfileWindow*>(&window)) return hresult::kInvalidArg;
    simulateFaultAt(ours->adapter().crashAt, ours->adapter().crashKind, ours->adapter().hangAt, "create_swap_chain");
    if (isFlipModel(desc.swapEffect) &&
        (desc.bufferCount < 2 || desc.bufferCount > 16 || desc.sampleCount != 1 || !flipModelFormat(desc.format)))
      return hresult::kDxgiInvalidCall;
    if (desc.bufferCount < 1 || desc.sampleCount < 1) return hresult::kDxgiInvalidCall;
    const HResult answer = isFlipModel(desc.swapEffect) ? ours->adapter().flipDiscardSwapChain
                                                        : ours->adapter().legacySwapChain;
    if (failed(answer)) return answer;
    swapChain = std::make_unique<ProfileSwapChain>();
    return hresult::kOk;
  }

  HResult createSwapChain(ID3dDevice& device, const ITestWindow& window, const SwapChainDesc& desc,
                          std::unique_ptr<ISwapChain>& swapChain) override {
    swapChain.reset();
    auto* ours = dynamic_cast<ProfileDevice*>(&device);
    if (!ours || !dynamic_cast<const ProfileWindow*>(&window)) return hresult::kInvalidArg;
    simulateFaultAt(ours->adapter().crashAt, ours->adapter().crashKind, ours->adapter().hangAt, "create_swap_chain");
    if (desc.bufferCount < 1 || desc.sampleCount < 1) return hresult::kDxgiInvalidCall;
    if (isFlipModel(desc.swapEffect) && (desc.bufferCount < 2 || desc.sampleCount != 1))
      return hresult::kDxgiInvalidCall;
    const HResult answer = isFlipModel(desc.swapEffect) ? ours->adapter().flipDiscardSwapChain
                                                        : ours->adapter().legacySwapChain;
    if (failed(answer)) return answer;
    swapChain = std::make_unique<ProfileSwapChain>();
    return hresult::kOk;
  }

 private:
  const DxgiProfile& dxgi_;
  bool factory2_;
};

class ProfileDxgi final : public IDxgi {
 public:
  explicit ProfileDxgi(const DxgiProfile& dxgi) : dxgi_(dxgi) {}

  Factory2Result createFactory2() override {
    simulateFaultAt(dxgi_.crashAt, dxgi_.crashKind, dxgi_.hangAt, "create_factory2");
    Factory2Result result;
    if (!dxgi_.library || !dxgi_.factory2EntryPoint) {
      result.status = Factory2Status::NoEntryPoint;
    } else if (failed(dxgi_.factory2Result)) {
      result.status = Factory2Status::Failed;
      result.hr = dxgi_.factory2Result;
    } else {
      result.status = Factory2Status::Created;
      result.factory = std::make_unique<ProfileFactory>(dxgi_, true);
    }
    return result;
  }

  HResult createFactory1(std::unique_ptr<IDxgiFactory>& factory) override {
    simulateFaultAt(dxgi_.crashAt, dxgi_.crashKind, dxgi_.hangAt, "create_factory1");
    return createLegacyFactory(factory);
  }

  HResult createFactory(std::unique_ptr<IDxgiFactory>& factory) override { return createLegacyFactory(factory); }

  TestWindowResult createTestWindow(const std::string&, const std::string&, int, int, int width, int height) override {
    if (width <= 0 || height <= 0) return TestWindowResult{TestWindowStatus::WindowNotCreated, nullptr};
    return TestWindowResult{TestWindowStatus::Created, std::make_unique<ProfileWindow>()};
  }

  std::string messageText(HResult hr) override { return hresultMessage(hr); }

 private:
  HResult createLegacyFactory(std::unique_ptr<IDxgiFactory>& factory) {
    factory.reset();
    if (!dxgi_.library) return hresult::kModuleNotFound;
    if (failed(dxgi_.factory1Result)) return dxgi_.factory1Result;
    factory = std::make_unique<ProfileFactory>(dxgi_, false);
    return hresult::kOk;
  }

  const DxgiProfile& dxgi_;
};

}  // namespace

std::unique_ptr<IDxgi> makeProfileDxgi(const MachineProfile& machine) {
  return std::make_unique<ProfileDxgi>(machine.dxgi);
}

}  // namespace platform::profile
