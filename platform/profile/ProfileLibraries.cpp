#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "platform/EngineApi.h"
#include "platform/Libraries.h"
#include "platform/LumoConfig.h"
#include "platform/profile/MachineProfile.h"

namespace platform::profile {

namespace {

struct StandIn {
  std::string_view windowsName;  // lower case
  std::string_view fileName;     // built by the testbed into the program's folder
};

constexpr std::array<StandIn, 2> kStandIns{{
    {kVplLibraryName, "libvpl_standin.so"},
    {kNvapiLibraryName, "libnvapi_standin.so"},
}};

struct Dependency {
  std::string_view windowsName;  // lower case
  std::string_view needs;        // imported at load time
};

constexpr std::array<Dependency, 1> kDependencies{{
    {engine::kLibraryName, engine::kCoreLibraryName},
}};

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The stand-in answers from the same profile itself; this handle only hides
// the exports the profile says the library lacks.
class ProfileLibrary final : public ILibrary {
 public:
  ProfileLibrary(void* handle, std::string path, std::vector<std::string> missing)
      : handle_(handle), path_(std::move(path)), missing_(std::move(missing)) {}
  ~ProfileLibrary() override { ::dlclose(handle_); }
  ProfileLibrary(const ProfileLibrary&) = delete;
  ProfileLibrary& operator=(const ProfileLibrary&) = delete;

  void* symbol(const char* name) override {
    if (!name || std::find(missing_.begin(), missing_.end(), name) != missing_.end()) return nullptr;
    return ::dlsym(handle_, name);
  }
  const std::string& path() const override { return path_; }

 private:
  void* handle_;
  std::string path_;
  std::vector<std::string> missing_;
};

class ProfileLibraries final : public ILibraryLoader {
 public:
  explicit ProfileLibraries(const MachineProfile& machine) : machine_(machine) {}

  LibraryLoad loadSystemLibrary(const std::string& windowsName) override {
    const std::string name = lowerCase(windowsName);
    const auto standIn =
        std::find_if(kStandIns.begin(), kStandIns.end(), [&](const StandIn& s) { return s.windowsName == name; });
    if (standIn == kStandIns.end()) {
      LibraryLoad result;
      result.errorCode = kErrorModNotFound;
      result.detail = windowsName + " is not a library this machine profile can stand in for";
      return result;
    }
    return open(windowsName, std::string(standIn->fileName));
  }

  LibraryLoad loadApplicationLibrary(const std::string& windowsName) override {
    LibraryLoad result;
    const std::string fileName = applicationLibraryFileName(windowsName, result.detail);
    if (fileName.empty()) {
      result.errorCode = kErrorModNotFound;
      return result;
    }
    return open(windowsName, fileName);
  }

 private:
  // Loads the file the profile's entry for `windowsName` names, else
  // `defaultFile`; a relative path is taken from the program's folder.
  LibraryLoad open(const std::string& windowsName, std::string defaultFile) {
    LibraryLoad result;
    const std::string name = lowerCase(windowsName);
    const LibrariesProfile::Library& library = machine_.libraries.library(name);
    if (!library.present) {
      result.errorCode = library.errorCode;
      result.detail = windowsName + " is missing on this machine";
      return result;
    }
    // Windows refuses to load a library whose load-time companion is missing.
    for (const Dependency& d : kDependencies) {
      if (d.windowsName != name || machine_.libraries.library(std::string(d.needs)).present) continue;
      result.errorCode = kErrorModNotFound;
      result.detail = windowsName + " needs " + std::string(d.needs) + ", which is missing on this machine";
      return result;
    }
    std::string path = library.path.empty() ? std::move(defaultFile) : library.path;
    if (path.front() != '/') path = LumoConfig::path::getAppDirPath().toStdString() + "/" + path;
    if (!exists(path)) {
      result.errorCode = kErrorModNotFound;
      result.detail = path + " does not exist";
      return result;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      result.errorCode = kErrorBadExeFormat;
      result.detail = why ? why : path + " cannot be loaded";
      return result;
    }
    result.library = std::make_unique<ProfileLibrary>(handle, path, library.missingFunctions);
    return result;
  }

 private:
  const MachineProfile& machine_;
};

}  // namespace

std::unique_ptr<ILibraryLoader> makeProfileLibraries(const MachineProfile& machine) {
  return std::make_unique<ProfileLibraries>(machine);
}

}  // namespace platform::profile
