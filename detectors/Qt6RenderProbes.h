#pragma once

#include <string>

namespace platform {
class Platform;
class IDxgi;
class IDxgiFactory;
class ID3dDevice;
class IOpenGl;
}  // namespace platform

// The child side of the render environment check: each probe runs in its own
// process (a broken driver may crash or hang it) and answers by exit code.
namespace render_probe {

// Direct3D probe answers.
inline constexpr int kNoAdapterPassed = 0;
inline constexpr int kFlipDiscardWorks = 1;
inline constexpr int kLegacySwapChainOnly = 2;
inline constexpr int kShaderCreationFailed = 4;

// Every adapter but "Microsoft Basic Render Driver": device, ID3D11DeviceContext1,
// a swap chain and the two shaders. Returns 1, 2, 4 or 0.
int runDirect3DHardwareProbe(platform::Platform& machine);
// The same over the adapters that carry the software flag.
int runDirect3DSoftwareProbe(platform::Platform& machine);

// The OpenGL probes' answers: 1 when the back-end works, 0 when not.
int openGlHardwareProbe(platform::Platform& machine);
int openGlSoftwareProbe(platform::Platform& machine);
// Run 100 ms after the event loop starts; they end the loop with their answer.
void runOpenGlHardwareProbe(platform::Platform& machine);
void runOpenGlSoftwareProbe(platform::Platform& machine);

// 1 when a flip-discard swap chain can be made (factory 2 only), 2 when only
// a legacy discard swap chain can, 0 when none.
int swapChainTest(platform::IDxgi& dxgi, platform::IDxgiFactory* factory, platform::ID3dDevice* device,
                  bool isFactory2);

// Whether the system OpenGL library offers OpenGL 2.0 or later with the
// buffer and renderbuffer functions Qt needs.
bool systemOpenGlCheck(platform::IOpenGl& gl);

// The major version of a GL_VERSION text: what precedes the first ".", read
// as a decimal number ("4.6.0 NVIDIA 551.23" -> 4; no number -> 0).
int openGlMajorVersion(const std::string& versionText);

}  // namespace render_probe
