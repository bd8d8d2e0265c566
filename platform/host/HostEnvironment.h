#pragma once

#include <atomic>

namespace platform {

// The session-bus address that stops the D-Bus library from starting a bus of its own.
inline constexpr char kNoSessionBus[] = "disabled:";

// True once prepareGuiEnvironment switched the session bus off for this process. Children
// other than our own probes get the environment as it was before.
std::atomic<bool>& sessionBusSwitchedOff();

}  // namespace platform
