#include "settings/HostServices.h"

namespace settings {

// The host's IPC runtime does not exist on this platform, so its services are
// never available and the in-process library always runs.
bool hostServicesAvailable() { return false; }

}  // namespace settings
