#pragma once

// Child side of the Intel card check: the card type of the Intel card whose
// device ID is argv[2], as the exit code: 1 discrete, 0 integrated, -1 for
// anything else or a missing argument.
int detect_intel_discrete_card(int argc, char* argv[]);
