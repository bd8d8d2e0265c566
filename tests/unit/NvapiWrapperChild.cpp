// Reads one setting kind (argv[1]) through a wrapper over the process-wide
// backend, the machine named by LUMO_MACHINE_PROFILE, and prints
// "<status> <value> <name>".
#include <cstdio>
#include <cstdlib>

#include "detectors/NvapiWrapper.h"

int main(int argc, char* argv[]) {
  if (argc != 2) return 64;
  nvapi::NvapiWrapper wrapper;
  std::uint32_t value = 0;
  QString name;
  const int status = wrapper.getSetting(std::atoi(argv[1]), value, name);
  std::printf("%d %u %s\n", status, static_cast<unsigned>(value), name.toUtf8().constData());
  return 0;
}
