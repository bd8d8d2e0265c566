#include "system_wrappers/BuildHooks.h"

// The test build's answers: the tests serve over loopback http, and over https
// with an authority they make themselves.
namespace build_hooks {

bool plainHttpToLoopback() { return true; }

QString extraAuthorityFile() { return qEnvironmentVariable("LUMO_EXTRA_CA_FILE"); }

}  // namespace build_hooks
