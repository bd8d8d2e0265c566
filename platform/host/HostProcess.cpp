#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/Platform.h"

namespace platform {

void debugOutput(const char* text) {
  if (!text) return;
  // One write per line keeps lines from different processes whole.
  const std::size_t length = std::strlen(text);
  if (length > 0 && text[length - 1] == '\n') {
    std::fwrite(text, 1, length, stderr);
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
  std::fflush(stderr);
}

std::uint32_t currentThreadId() {
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(syscall(SYS_gettid));
  return id;
}

}  // namespace platform
