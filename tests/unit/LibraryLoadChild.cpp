// Loads one library through this computer's loader from inside `folder`
// (the current folder while it loads) and says where it came from:
//   library_load_child <folder> <windows name> [function...]
#include <unistd.h>

#include <cstdio>

#include "platform/Libraries.h"

int main(int argc, char* argv[]) {
  if (argc < 3 || ::chdir(argv[1]) != 0) return 2;
  auto loader = platform::host::makeHostLibraries();
  const platform::LibraryLoad loaded = loader->loadSystemLibrary(argv[2]);
  if (!loaded.library) {
    std::printf("failed %u %s\n", loaded.errorCode, loaded.detail.c_str());
    return 1;
  }
  std::printf("loaded %s\n", loaded.library->path().c_str());
  for (int i = 3; i < argc; ++i) std::printf("%s %s\n", argv[i], loaded.library->symbol(argv[i]) ? "found" : "missing");
  return 0;
}
