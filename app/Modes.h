#pragma once

#include <cstdint>

namespace app {

// Names shared by the modes that exclude each other across processes.
inline constexpr char kWindowMutexName[] = "{C92B7C82-F8B3-4CE8-BBD2-E9050A7FEF57}";
inline constexpr char kBackgroundMutexName[] = "{09499CAB-E416-41D4-A537-138436A9E759}";
inline constexpr char kMessageWindowTitle[] = "msgSimulateDetectWnd";
inline constexpr unsigned kQuitMessage = 0x0400 + 1;
inline constexpr char kAlreadyRunning[] = "[ov_detect]: app instance already run!!!";

enum class RenderProbe { DxHardware, DxSoftware, GlHardware, GlSoftware };

// The process entry: picks the mode from the first argument.
int runEntry(int argc, char* argv[]);

int runWindowMode(int argc, char* argv[]);
int runBackgroundMode(int argc, char* argv[]);
int runRenderProbeMode(RenderProbe probe, int argc, char* argv[]);
int runIntelProbeMode(int argc, char* argv[]);

// Shared start-up steps of the window and background modes.
bool loadMachineOrReport();
bool startComOrReport();
void startTrace();
[[noreturn]] void endProcess(int eventLoopResult);

}  // namespace app
