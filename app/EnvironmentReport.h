#pragma once

#include <string>

namespace app {

// Logs what the platform layer reports about this machine and the program's
// own folders and service addresses; returns the same facts as text for the
// console.
std::string logEnvironmentReport();

}  // namespace app
