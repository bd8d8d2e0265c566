#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Hresult.h"

namespace platform {

struct MachineProfile;

// Direct3D feature levels (D3D_FEATURE_LEVEL values).
enum class FeatureLevel : std::uint32_t {
  Level9_1 = 0x9100,
  Level9_2 = 0x9200,
  Level9_3 = 0x9300,
  Level10_0 = 0xa000,
  Level10_1 = 0xa100,
  Level11_0 = 0xb000,
  Level11_1 = 0xb100,
  Level12_0 = 0xc000,
  Level12_1 = 0xc100,
  Level12_2 = 0xc200,
};

// DXGI_ADAPTER_FLAG_SOFTWARE: a software rasteriser (WARP, "Microsoft Basic Render Driver").
inline constexpr std::uint32_t kAdapterFlagSoftware = 2;

// DXGI_ADAPTER_DESC1.
struct AdapterDesc {
  std::string description;  // UTF-8; Windows keeps at most 127 characters
  std::uint32_t vendorId = 0;
  std::uint32_t deviceId = 0;
  std::uint32_t subSysId = 0;
  std::uint32_t revision = 0;
  std::uint64_t dedicatedVideoMemory = 0;
  std::uint64_t dedicatedSystemMemory = 0;
  std::uint64_t sharedSystemMemory = 0;
  std::uint32_t luidLow = 0;
  std::int32_t luidHigh = 0;
  std::uint32_t flags = 0;
};

// DXGI formats, usages and swap effects the render probes use.
namespace dxgi {
inline constexpr std::uint32_t kFormatR8G8B8A8Unorm = 28;
inline constexpr std::uint32_t kUsageRenderTargetOutput = 0x20;
inline constexpr std::uint32_t kSwapEffectDiscard = 0;
inline constexpr std::uint32_t kSwapEffectSequential = 1;
inline constexpr std::uint32_t kSwapEffectFlipSequential = 3;
inline constexpr std::uint32_t kSwapEffectFlipDiscard = 4;
inline constexpr std::uint32_t kScalingStretch = 0;
inline constexpr std::uint32_t kAlphaModeUnspecified = 0;
}  // namespace dxgi

// DXGI_SWAP_CHAIN_DESC1 (CreateSwapChainForHwnd).
struct SwapChainDesc1 {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = dxgi::kFormatR8G8B8A8Unorm;
  bool stereo = false;
  std::uint32_t sampleCount = 1;
  std::uint32_t sampleQuality = 0;
  std::uint32_t bufferUsage = dxgi::kUsageRenderTargetOutput;
  std::uint32_t bufferCount = 2;
  std::uint32_t scaling = dxgi::kScalingStretch;
  std::uint32_t swapEffect = dxgi::kSwapEffectFlipDiscard;
  std::uint32_t alphaMode = dxgi::kAlphaModeUnspecified;
  std::uint32_t flags = 0;
};

// DXGI_SWAP_CHAIN_DESC (legacy CreateSwapChain).
struct SwapChainDesc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refreshNumerator = 60;
  std::uint32_t refreshDenominator = 1;
  std::uint32_t format = dxgi::kFormatR8G8B8A8Unorm;
  std::uint32_t sampleCount = 1;
  std::uint32_t sampleQuality = 0;
  std::uint32_t bufferUsage = dxgi::kUsageRenderTargetOutput;
  std::uint32_t bufferCount = 1;
  bool windowed = true;
  std::uint32_t swapEffect = dxgi::kSwapEffectDiscard;
  std::uint32_t flags = 0;
};

// A window made for a swap chain; destroying it destroys the window and
// unregisters its class.
class ITestWindow {
 public:
  virtual ~ITestWindow() = default;
};

enum class TestWindowStatus { Created, ClassNotRegistered, WindowNotCreated };

struct TestWindowResult {
  TestWindowStatus status = TestWindowStatus::ClassNotRegistered;
  std::unique_ptr<ITestWindow> window;
};

// Releasing the object releases the swap chain.
class ISwapChain {
 public:
  virtual ~ISwapChain() = default;
};

// A Direct3D 11 device with its immediate context. Shader creation checks the
// bytecode the way the runtime does (container, checksum, program type and a
// shader model the feature level supports).
class ID3dDevice {
 public:
  virtual ~ID3dDevice() = default;
  virtual FeatureLevel featureLevel() const = 0;
  // QueryInterface of the immediate context for ID3D11DeviceContext1.
  virtual HResult queryContext1() = 0;
  virtual HResult createVertexShader(const std::uint8_t* bytecode, std::size_t size) = 0;
  virtual HResult createPixelShader(const std::uint8_t* bytecode, std::size_t size) = 0;
};

class IDxgiAdapter {
 public:
  virtual ~IDxgiAdapter() = default;
  virtual HResult getDesc1(AdapterDesc& desc) = 0;
  // CheckInterfaceSupport for IDXGIDevice: the user-mode driver version;
  // DXGI_ERROR_UNSUPPORTED when the adapter has none.
  virtual HResult userModeDriverVersion(std::uint64_t& version) = 0;
  // D3D11CreateDevice on this adapter: driver type unknown, no software
  // module, flags 0, the default feature levels (11_0 down to 9_1), SDK 7.
  virtual HResult createDevice(std::unique_ptr<ID3dDevice>& device) = 0;
};

class IDxgiFactory {
 public:
  virtual ~IDxgiFactory() = default;
  // True for an IDXGIFactory2 (which alone can make flip-model swap chains).
  virtual bool isFactory2() const = 0;
  // EnumAdapters1; hresult::kDxgiNotFound past the last adapter.
  virtual HResult enumAdapters1(std::uint32_t index, std::unique_ptr<IDxgiAdapter>& adapter) = 0;
  // IDXGIFactory2::CreateSwapChainForHwnd; kNoInterface on a factory that is not a factory 2.
  virtual HResult createSwapChainForHwnd(ID3dDevice& device, const ITestWindow& window, const SwapChainDesc1& desc,
                                         std::unique_ptr<ISwapChain>& swapChain) = 0;
  // IDXGIFactory::CreateSwapChain with the window as output window.
  virtual HResult createSwapChain(ID3dDevice& device, const ITestWindow& window, const SwapChainDesc& desc,
                                  std::unique_ptr<ISwapChain>& swapChain) = 0;
};

enum class Factory2Status {
  Created,
  NoEntryPoint,  // "dxgi" did not load or has no CreateDXGIFactory2
  Failed,        // CreateDXGIFactory2 answered a failure code
};

struct Factory2Result {
  Factory2Status status = Factory2Status::NoEntryPoint;
  HResult hr = hresult::kOk;
  std::unique_ptr<IDxgiFactory> factory;
};

// Service family: DXGI adapters and Direct3D 11 devices.
class IDxgi {
 public:
  virtual ~IDxgi() = default;
  // Loads "dxgi", resolves "CreateDXGIFactory2" and calls it with flags 0.
  virtual Factory2Result createFactory2() = 0;
  // CreateDXGIFactory1 for IDXGIFactory1.
  virtual HResult createFactory1(std::unique_ptr<IDxgiFactory>& factory) = 0;
  // CreateDXGIFactory for IDXGIFactory (adapter listing).
  virtual HResult createFactory(std::unique_ptr<IDxgiFactory>& factory) = 0;
  // Registers a window class with the default window procedure and creates a
  // window of that class at (x, y) with the given size.
  virtual TestWindowResult createTestWindow(const std::string& className, const std::string& windowName, int x, int y,
                                            int width, int height) = 0;
  // The system's message text for a result code.
  virtual std::string messageText(HResult hr) = 0;
};

namespace host {
std::unique_ptr<IDxgi> makeHostDxgi();
}
namespace profile {
std::unique_ptr<IDxgi> makeProfileDxgi(const MachineProfile& machine);
}

}  // namespace platform
