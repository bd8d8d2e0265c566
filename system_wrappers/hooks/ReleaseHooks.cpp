#include "system_wrappers/BuildHooks.h"

// The release answers: https only, trusted through the system's authorities alone.
namespace build_hooks {

bool plainHttpToLoopback() { return false; }

QString extraAuthorityFile() { return {}; }

}  // namespace build_hooks
