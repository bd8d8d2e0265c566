// The Intel card probe mode on its own, as the program's entry runs it for
// "-check_intel_discrete_card": argv[1] is the flag, argv[2] the device ID.
#include "detectors/IntelDiscreteCardProbe.h"

int main(int argc, char* argv[]) { return detect_intel_discrete_card(argc, argv); }
