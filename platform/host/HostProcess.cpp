#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

void prepareGuiEnvironment() {
  const auto unset = [](const char* name) {
    const char* value = std::getenv(name);
    return !value || !*value;
  };
  if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // With an X display but no session bus, the D-Bus library would start a bus of its own
  // (dbus-launch) that outlives this process. An address nothing answers on stops that.
  if (!unset("DISPLAY") && unset("DBUS_SESSION_BUS_ADDRESS")) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

std::uint32_t currentThreadId() {
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(syscall(SYS_gettid));
  return id;
}

}  // namespace platform
