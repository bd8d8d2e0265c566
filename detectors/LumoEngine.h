#pragma once

#include <cstdint>
#include <string>

namespace platform {
class Platform;
}

// The host's video-editing engine, used for four questions. Each call loads
// the engine library anew from the application folder through `platform`;
// loaded libraries are never unloaded, because objects the engine hands out
// run code inside it. Every failure is logged and ends only that call.
namespace lumo_engine {

enum class Outcome {
  Ok,
  LibraryMissing,  // `what`: the library's Windows file name; `systemError`: why
  EntryMissing,    // `what`: the export
  NullObject,      // `what`: the call that gave no object
  Failed,          // `what`: the call that answered a failure; `value`: its answer
};

struct Status {
  Outcome outcome = Outcome::Ok;
  std::string what;
  std::uint32_t systemError = 0;
  int value = 0;

  bool ok() const { return outcome == Outcome::Ok; }
};

// lumosdkInit(true), then checkHWDevices(); the latter only after a
// successful init (>= 0).
struct HardwareDevices {
  Status status;
  int initResult = 0;
  int devices = 0;  // checkHWDevices as it answered
};
HardwareDevices checkHardwareDevices(platform::Platform& platform);

// The low four bits of checkHWDevices are failure bits; with all four set
// hardware acceleration is unusable.
inline constexpr int kHardwareFailureBits = 0xF;
constexpr bool hardwareUnusable(int devices) { return (devices & kHardwareFailureBits) == kHardwareFailureBits; }

// checkCbrSupport for the adapter with these IDs; any answer but 0 is Failed.
struct CbrSupport {
  Status status;
  int result = 0;
};
CbrSupport checkCbrSupport(platform::Platform& platform, std::uint32_t vendorId, std::uint32_t deviceId);

// The adapter the engine renders on: an editor "lumo_detector", init(1), its
// info getter's getRenderGpuInfo.
struct RenderGpu {
  Status status;
  std::string adapterName;  // UTF-8
  std::uint32_t vendorId = 0;
  std::uint32_t deviceId = 0;
};
RenderGpu queryRenderGpu(platform::Platform& platform);

// An engine ID as four lower-case hexadecimal digits (more when it needs them): 0x10DE -> "10de".
std::string idText(std::uint32_t id);

// Whether the engine can render with OpenGL 3.3: an editor "lumo_detector"
// (not initialised) must come back before the core library is asked.
struct OpenGlLevel {
  Status status;
  bool supportsOpenGL33 = false;
};
OpenGlLevel checkOpenGlLevel(platform::Platform& platform);

}  // namespace lumo_engine
