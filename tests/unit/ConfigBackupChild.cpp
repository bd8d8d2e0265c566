// Takes the engine-configuration backup of the folder in argv[1] while files
// may grow to argv[2] bytes only: a larger copy ends the process part-way
// (SIGXFSZ), as a process ended in the middle of the copy would.

#include <sys/resource.h>

#include <QString>
#include <cstdlib>

#include "detectors/LumoSdkConfig.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const rlimit noCore{0, 0};
  const auto limit = static_cast<rlim_t>(std::strtoull(argv[2], nullptr, 10));
  const rlimit fileSize{limit, limit};
  if (setrlimit(RLIMIT_CORE, &noCore) != 0 || setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 3;
  return backup_current_config(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
