#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

#include "platform/Libraries.h"
#include "platform/LumoConfig.h"

namespace platform::host {

namespace {

#if defined(__x86_64__)
constexpr const char* kMultiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr const char* kMultiarch = "aarch64-linux-gnu";
#elif defined(__i386__)
constexpr const char* kMultiarch = "i386-linux-gnu";
#elif defined(__arm__)
constexpr const char* kMultiarch = "arm-linux-gnueabihf";
#else
constexpr const char* kMultiarch = "";
#endif

struct Counterpart {
  std::string_view windowsName;  // lower case
  std::string_view linuxName;
};

// The Linux library that plays each Windows library's part on this host.
constexpr std::array<Counterpart, 1> kCounterparts{{
    {"libvpl.dll", "libvpl.so.2"},  // oneVPL dispatcher (Debian: libvpl2)
}};

// Windows libraries that exist only with a Windows driver: no Linux library plays their part.
struct WindowsOnly {
  std::string_view windowsName;  // lower case
  std::string_view why;
};
constexpr std::array<WindowsOnly, 1> kWindowsOnly{{
    {"nvapi64.dll", "NVIDIA's driver interface comes only with the Windows driver"},
}};

// The folders the system's own libraries live in. Never LD_LIBRARY_PATH, the
// program's folder or the current folder: a library planted there must not
// be picked up in place of the system's.
std::vector<std::string> systemFolders() {
  std::vector<std::string> folders;
  if (*kMultiarch) {
    folders.push_back(std::string("/usr/lib/") + kMultiarch);
    folders.push_back(std::string("/lib/") + kMultiarch);
  }
  folders.insert(folders.end(), {"/usr/lib64", "/lib64", "/usr/lib", "/lib"});
  return folders;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The file the dynamic loader really mapped for `handle`.
std::string loadedFile(void* handle, const std::string& fallback) {
  struct link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) return fallback;
  return map->l_name;
}

class HostLibrary final : public ILibrary {
 public:
  HostLibrary(void* handle, const std::string& path) : handle_(handle), path_(loadedFile(handle, path)) {}
  ~HostLibrary() override { ::dlclose(handle_); }
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  void* symbol(const char* name) override { return name ? ::dlsym(handle_, name) : nullptr; }
  const std::string& path() const override { return path_; }

 private:
  void* handle_;
  std::string path_;
};

class HostLibraries final : public ILibraryLoader {
 public:
  LibraryLoad loadSystemLibrary(const std::string& windowsName) override {
    LibraryLoad result;
    const std::string wanted = lowerCase(windowsName);
    const auto counterpart = std::find_if(kCounterparts.begin(), kCounterparts.end(),
                                          [&](const Counterpart& c) { return c.windowsName == wanted; });
    if (counterpart == kCounterparts.end()) {
      result.errorCode = kErrorModNotFound;
      result.detail = windowsName + " has no counterpart on this system";
      for (const WindowsOnly& w : kWindowsOnly)
        if (w.windowsName == wanted) result.detail += ": " + std::string(w.why);
      return result;
    }
    for (const std::string& folder : systemFolders()) {
      const std::string path = folder + "/" + std::string(counterpart->linuxName);
      if (isRegularFile(path)) return open(path);
    }
    result.errorCode = kErrorModNotFound;
    result.detail = std::string(counterpart->linuxName) + " is not in the system library folders";
    return result;
  }

  LibraryLoad loadApplicationLibrary(const std::string& windowsName) override {
    LibraryLoad result;
    const std::string fileName = applicationLibraryFileName(windowsName, result.detail);
    if (fileName.empty()) {
      result.errorCode = kErrorModNotFound;
      return result;
    }
    const std::string path = LumoConfig::path::getAppDirPath().toStdString() + "/" + fileName;
    if (!isRegularFile(path)) {
      result.errorCode = kErrorModNotFound;
      result.detail = path + " does not exist";
      return result;
    }
    return open(path);
  }

 private:
  static LibraryLoad open(const std::string& path) {
    LibraryLoad result;
    // A full path: the dynamic loader then opens exactly this file and searches nowhere.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      result.detail = why ? why : path + " cannot be loaded";
      // A missing dependency reads like a missing library on Windows too.
      result.errorCode = result.detail.find("cannot open shared object file") != std::string::npos
                             ? kErrorModNotFound
                             : kErrorBadExeFormat;
      return result;
    }
    result.library = std::make_unique<HostLibrary>(handle, path);
    return result;
  }
};

}  // namespace

std::unique_ptr<ILibraryLoader> makeHostLibraries() { return std::make_unique<HostLibraries>(); }

}  // namespace platform::host
