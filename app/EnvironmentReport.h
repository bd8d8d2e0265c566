#pragma once

namespace app {

// Logs what the platform layer reports about this machine and the program's
// own folders and service addresses.
void logEnvironmentReport();

}  // namespace app
