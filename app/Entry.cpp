#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/Modes.h"
#include "platform/ComRuntime.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "system_wrappers/TraceLog.h"

namespace app {

namespace {

bool equalsIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

}  // namespace

int runEntry(int argc, char* argv[]) {
  if (argc <= 1) return runWindowMode(argc, argv);
  const char* first = argv[1];
  if (!first) return 0;

  // First match wins, in this order.
  if (equalsIgnoringCase(first, "-detect_simulate_check")) return runBackgroundMode(argc, argv);
  if (equalsIgnoringCase(first, "-by_user")) return runWindowMode(argc, argv);
  if (equalsIgnoringCase(first, "-check_display_drive")) return runBackgroundMode(argc, argv);
  if (equalsIgnoringCase(first, "-upgrade_display_drive") || equalsIgnoringCase(first, "-reset_graphics_device") ||
      equalsIgnoringCase(first, "-detect_qt_render"))
    return runWindowMode(argc, argv);
  if (equalsIgnoringCase(first, "-cmd_qt6render_dx_hw_support"))
    return runRenderProbeMode(RenderProbe::DxHardware, argc, argv);
  if (equalsIgnoringCase(first, "-cmd_qt6render_dx_sw_support"))
    return runRenderProbeMode(RenderProbe::DxSoftware, argc, argv);
  if (equalsIgnoringCase(first, "-cmd_qt6render_gl_hw_support"))
    return runRenderProbeMode(RenderProbe::GlHardware, argc, argv);
  if (equalsIgnoringCase(first, "-cmd_qt6render_gl_sw_support"))
    return runRenderProbeMode(RenderProbe::GlSoftware, argc, argv);
  if (equalsIgnoringCase(first, "-check_intel_discrete_card")) return runIntelProbeMode(argc, argv);
  if (*first == '\0') return runWindowMode(argc, argv);
  return 0;
}

bool loadMachineOrReport() {
  const platform::InitResult ready = platform::initialise();
  if (!ready.ok) std::fprintf(stderr, "%s\n", ready.error.c_str());
  return ready.ok;
}

bool startComOrReport() {
  platform::IComRuntime& com = platform::current().com();
  const std::int32_t initialized = com.initialize();
  if (initialized < 0) {
    char message[64];
    std::snprintf(message, sizeof message, "[ov_detect]: init COM failed with err_code:%d", initialized);
    platform::debugOutput(message);
    return false;
  }
  const std::int32_t security = com.initializeSecurity();
  if (security < 0) {
    com.uninitialize();
    char message[64];
    std::snprintf(message, sizeof message, "[ov_detect]: init COM security failed with err_code:%d", security);
    platform::debugOutput(message);
    return false;
  }
  return true;
}

void startTrace() { InitTrace("LumoDetector", 0, nullptr); }

void endProcess(int eventLoopResult) {
  // The lines that explain this end should reach the file; nothing else runs.
  FlushTrace(300);
  platform::current().processes().terminateCurrentProcess(static_cast<std::uint32_t>(eventLoopResult));
  std::_Exit(eventLoopResult);  // not reached: the call above does not return
}

}  // namespace app
