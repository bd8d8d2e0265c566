#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Platform.h"
#include "platform/host/HostEnvironment.h"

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

namespace {

bool userBusSocketExists() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat status {};
  return stat((std::string(runtime) + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

void prepareGuiEnvironment(bool softwareOpenGl) {
  const auto unset = [](const char* name) {
    const char* value = std::getenv(name);
    return !value || !*value;
  };
  if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt's software-OpenGL attribute only means something on Windows; Mesa's own
  // switch does the same here, read when GL is first set up in the process.
  if (softwareOpenGl && unset("LIBGL_ALWAYS_SOFTWARE")) setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  // With an X display but no session bus, the D-Bus library would start a bus of its own
  // (dbus-launch) that outlives this process. An address nothing answers on stops that. The
  // user's bus socket in the runtime folder is what the library finds first when the address
  // is unset: it is left to be found.
  if (!unset("DISPLAY") && unset("DBUS_SESSION_BUS_ADDRESS") && !userBusSocketExists()) {
    setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus, 1);
    sessionBusSwitchedOff().store(true);
  }
}

std::atomic<bool>& sessionBusSwitchedOff() {
  static std::atomic<bool> switchedOff{false};
  return switchedOff;
}

std::uint32_t currentThreadId() {
  thread_local const std::uint32_t id = static_cast<std::uint32_t>(syscall(SYS_gettid));
  return id;
}

}  // namespace platform
