#include "detectors/Qt6RenderProbes.h"

#include <QCoreApplication>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "detectors/D3DShaderBlobs.h"
#include "platform/Dxgi.h"
#include "platform/OpenGl.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"

namespace render_probe {

namespace {

using platform::HResult;

void say(const std::string& text) { platform::debugOutput(text.c_str()); }

// A failed call: its message, then the system's text for the code.
void sayFailure(platform::IDxgi& dxgi, const std::string& text, HResult hr) {
  say(text);
  say("[ov_detect]: " + dxgi.messageText(hr) + " (" + platform::hresultHex(hr) + ")");
}

// The adapter line goes through a 256-character buffer.
std::string limitLine(std::string line) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (++characters == 256) return line.substr(0, i);
  }
  return line;
}

bool containsIgnoringCase(const std::string& text, const std::string& part) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  return lower(text).find(lower(part)) != std::string::npos;
}

// CreateDXGIFactory2 exists from Windows 8 on.
std::unique_ptr<platform::IDxgiFactory> createFactory2(platform::Platform& machine) {
  const platform::OsVersion os = machine.system().osVersion();
  if (os.isWindows && (os.major < 6 || (os.major == 6 && os.minor <= 1))) return nullptr;
  platform::IDxgi& dxgi = machine.dxgi();
  platform::Factory2Result result = dxgi.createFactory2();
  switch (result.status) {
    case platform::Factory2Status::Created:
      return std::move(result.factory);
    case platform::Factory2Status::NoEntryPoint:
      say("[ov_detect]: no CreateDXGIFactory2 in dxgi");
      return nullptr;
    case platform::Factory2Status::Failed:
      sayFailure(dxgi, "[ov_detect]:  failed to create DXGI factory2", result.hr);
      return nullptr;
  }
  return nullptr;
}

enum class AdapterKind { Hardware, Software };

int runDirect3DProbe(platform::Platform& machine, AdapterKind kind) {
  const std::string tag = kind == AdapterKind::Hardware ? "dx_hw" : "dx_sw";
  platform::IDxgi& dxgi = machine.dxgi();

  std::unique_ptr<platform::IDxgiFactory> factory = createFactory2(machine);
  const bool isFactory2 = factory != nullptr;
  if (!factory) {
    const HResult hr = dxgi.createFactory1(factory);
    if (platform::failed(hr)) {
      sayFailure(dxgi, "[ov_detect]:  failed to create DXGI factory1", hr);
      factory.reset();
    }
  }
  if (!factory) {
    say("[ov_detect]: " + tag + " failed to create DXGI factory");
    return kNoAdapterPassed;
  }

  for (std::uint32_t index = 0;; ++index) {
    std::unique_ptr<platform::IDxgiAdapter> adapter;
    const HResult found = factory->enumAdapters1(index, adapter);
    if (found == platform::hresult::kDxgiNotFound || platform::failed(found) || !adapter) break;

    platform::AdapterDesc desc;
    adapter->getDesc1(desc);
    char line[1024];
    std::snprintf(line, sizeof line, "[ov_detect]: %s Adapter %d:%s (vendor 0x%X device 0x%X flags 0x%X)", tag.c_str(),
                  static_cast<int>(index), desc.description.c_str(), desc.vendorId, desc.deviceId, desc.flags);
    say(limitLine(line));

    if (kind == AdapterKind::Hardware && containsIgnoringCase(desc.description, "Microsoft Basic Render Driver"))
      continue;
    if (kind == AdapterKind::Software && !(desc.flags & platform::kAdapterFlagSoftware)) {
      say("[ov_detect]: dx_sw adapter not support software render");
      continue;
    }

    std::unique_ptr<platform::ID3dDevice> device;
    HResult hr = adapter->createDevice(device);
    if (platform::failed(hr) || !device) {
      sayFailure(dxgi, "[ov_detect]: " + tag + " failed to create D3D11 device and context", hr);
      continue;
    }
    hr = device->queryContext1();
    if (platform::failed(hr)) {
      sayFailure(dxgi, "[ov_detect]: " + tag + " failed to query interface ID3D11DeviceContext1", hr);
      continue;
    }
    const int swapChain = swapChainTest(dxgi, factory.get(), device.get(), isFactory2);
    if (swapChain == 0) {
      say("[ov_detect]: " + tag + " failed to create swapchain");
      continue;
    }

    const std::vector<std::uint8_t>& vertexShader = fullScreenTriangleVertexShader();
    hr = device->createVertexShader(vertexShader.data(), vertexShader.size());
    if (platform::failed(hr)) {
      sayFailure(dxgi, "[ov_detect]: " + tag + " failed to create vertex shader", hr);
      return kShaderCreationFailed;
    }
    const std::vector<std::uint8_t>& pixelShader = textureSamplePixelShader();
    hr = device->createPixelShader(pixelShader.data(), pixelShader.size());
    if (platform::failed(hr)) {
      sayFailure(dxgi, "[ov_detect]: " + tag + " failed to create pixel shader", hr);
      return kShaderCreationFailed;
    }

    say(kind == AdapterKind::Hardware ? "[ov_detect]: dx_hw Adapter support hardware render"
                                      : "[ov_detect]: dx_sw Adapter support software render");
    return swapChain;
  }
  return kNoAdapterPassed;
}

// Found by its own name (loader or library export), or else through the
// loader with one of the vendor suffixes.
bool findOpenGlFunction(platform::ISystemOpenGl& library, const std::string& name) {
  if (library.procAddress(name) || library.libraryExport(name)) return true;
  for (const char* suffix : {"ARB", "OES", "EXT", "ANGLE", "NV"}) {
    if (library.procAddress(name + suffix)) return true;
  }
  return false;
}

}  // namespace

int runDirect3DHardwareProbe(platform::Platform& machine) { return runDirect3DProbe(machine, AdapterKind::Hardware); }

int runDirect3DSoftwareProbe(platform::Platform& machine) { return runDirect3DProbe(machine, AdapterKind::Software); }

int swapChainTest(platform::IDxgi& dxgi, platform::IDxgiFactory* factory, platform::ID3dDevice* device,
                  bool isFactory2) {
  if (!factory || !device) {
    say("[ov_detect]:  dxgiFactory|dev nullptr for swapchain");
    return 0;
  }
  // Declared before the swap chain so the swap chain is released first.
  platform::TestWindowResult window =
      dxgi.createTestWindow("test_d3d_swapchain_classname", "test_d3d_swapchain_winname", 0, 0, 100, 100);
  if (window.status == platform::TestWindowStatus::ClassNotRegistered) {
    say("[ov_detect]:  failed to register class for swapchain");
    return 0;
  }
  if (window.status != platform::TestWindowStatus::Created || !window.window) {
    say("[ov_detect]:  failed to create window for swapchain");
    return 0;
  }

  std::unique_ptr<platform::ISwapChain> swapChain;
  if (isFactory2) {
    platform::SwapChainDesc1 desc;
    desc.width = 100;
    desc.height = 100;
    desc.format = platform::dxgi::kFormatR8G8B8A8Unorm;
    desc.stereo = false;
    desc.sampleCount = 1;
    desc.sampleQuality = 0;
    desc.bufferUsage = platform::dxgi::kUsageRenderTargetOutput;
    desc.bufferCount = 2;
    desc.scaling = platform::dxgi::kScalingStretch;
    desc.swapEffect = platform::dxgi::kSwapEffectFlipDiscard;
    desc.alphaMode = platform::dxgi::kAlphaModeUnspecified;
    desc.flags = 0;
    const HResult hr = factory->createSwapChainForHwnd(*device, *window.window, desc, swapChain);
    if (platform::succeeded(hr) && swapChain) {
      say("[ov_detect]:  create FlipDiscard swapchain success");
      return 1;
    }
    sayFailure(dxgi, "[ov_detect]:  create FlipDiscard swapchain failed", hr);
  }

  platform::SwapChainDesc desc;
  desc.width = 100;
  desc.height = 100;
  desc.refreshNumerator = 60;
  desc.refreshDenominator = 1;
  desc.format = platform::dxgi::kFormatR8G8B8A8Unorm;
  desc.sampleCount = 1;
  desc.sampleQuality = 0;
  desc.bufferUsage = platform::dxgi::kUsageRenderTargetOutput;
  desc.bufferCount = 1;
  desc.windowed = true;
  desc.swapEffect = platform::dxgi::kSwapEffectDiscard;
  desc.flags = 0;
  const HResult hr = factory->createSwapChain(*device, *window.window, desc, swapChain);
  if (platform::succeeded(hr) && swapChain) {
    say("[ov_detect]:  create no FlipDiscard swapchain success");
    return 2;
  }
  sayFailure(dxgi, "[ov_detect]:  failed to create swapchain", hr);
  return 0;
}

int openGlMajorVersion(const std::string& versionText) {
  const std::string text = versionText.substr(0, std::min<std::size_t>(versionText.size(), 512));
  const std::string major = text.substr(0, text.find('.'));
  return static_cast<int>(std::strtol(major.c_str(), nullptr, 10));
}

bool systemOpenGlCheck(platform::IOpenGl& gl) {
  std::unique_ptr<platform::ISystemOpenGl> library = gl.loadSystemLibrary();
  if (!library) {
    say("[ov_detect]: gl_hw load opengl32.dll failed!");
    return false;
  }
  if (!library->resolveContextFunctions()) {
    say("[ov_detect]: gl_hw get opengl32 context api failed!");
    return false;
  }
  // A context that cannot be made current shows as a null version string below.
  library->makeTestContextCurrent("lumo_detector_test_class", "lumo_detector_test_window", 640, 480);
  if (!library->resolveGetString()) {
    say("[ov_detect]: gl_hw get glGetString api failed!");
    return false;
  }
  const std::optional<std::string> version = library->versionString();
  if (!version) return false;
  if (openGlMajorVersion(*version) < 2) {
    say("[ov_detect]: gl_hw opengl version < 2.0 for qt6!");
    return false;
  }
  if (!library->resolveGetProcAddress()) {
    say("[ov_detect]: gl_hw get wglGetProcAddress nullptr!");
    return false;
  }
  for (const char* name : {"glGenRenderbuffers", "glBindRenderbuffer", "glGenBuffers", "glBindBuffer"}) {
    if (!findOpenGlFunction(*library, name)) {
      say("[ov_detect]: gl_hw check opengl apis not support!");
      return false;
    }
  }
  return true;
}

int openGlHardwareProbe(platform::Platform& machine) {
  platform::IOpenGl& gl = machine.openGl();
  if (!gl.supportsThreadedOpenGl()) {
    say("[ov_detect]: gl_hw qt inner check not support");
    return 0;
  }
  if (!systemOpenGlCheck(gl)) {
    say("[ov_detect]: gl_hw check opengl apis not support");
    return 0;
  }
  std::unique_ptr<platform::IQtOpenGlContext> context = gl.createQtContext(false);
  if (!context) {
    say("[ov_detect]: gl_hw failed to create context");
    return 0;
  }
  // Calling into GL without a current context would only fault, so that counts as invalid too.
  if (!context->makeCurrentOffscreen() || !context->hasFunctionTable() || !context->generateBuffersGuarded()) {
    say("[ov_detect]: gl_hw test qt opengl apis invalid!");
    return 0;
  }
  context->doneCurrent();
  say("[ov_detect]: gl_hw support hardware render");
  return 1;
}

int openGlSoftwareProbe(platform::Platform& machine) {
  if (!machine.openGl().createQtContext(true)) {
    say("[ov_detect]: gl_sw failed to create context");
    return 0;
  }
  say("[ov_detect]: gl_sw support software render");
  return 1;
}

void runOpenGlHardwareProbe(platform::Platform& machine) { QCoreApplication::exit(openGlHardwareProbe(machine)); }

void runOpenGlSoftwareProbe(platform::Platform& machine) { QCoreApplication::exit(openGlSoftwareProbe(machine)); }

}  // namespace render_probe
