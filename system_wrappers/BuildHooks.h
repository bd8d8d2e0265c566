#pragma once

#include <QString>

// What a test build may do that a release build may not. Two libraries answer
// these: the test hooks (hooks/TestHooks.cpp) and the release answers
// (hooks/ReleaseHooks.cpp); a program links one, as LUMO_TEST_HOOKS says, so
// a release program holds none of the hooks' code.
namespace build_hooks {

// True in a test build: plain http may go to this computer (the tests' loopback servers).
bool plainHttpToLoopback();

// The PEM file of a certificate authority to trust besides the system's: in a
// test build the one LUMO_EXTRA_CA_FILE names; never one in a release build.
QString extraAuthorityFile();

}  // namespace build_hooks
