#pragma once

namespace settings {

// Whether the host application's IPC services (settings, tracking, device
// registration) can be reached. When they can, start-up hands initialisation,
// start and specific updates to the host's settings service; otherwise the
// settings library in this process does the work.
bool hostServicesAvailable();

}  // namespace settings
