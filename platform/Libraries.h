#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct MachineProfile;

// Windows error codes a failed library load reports.
inline constexpr std::uint32_t kErrorModNotFound = 126;   // ERROR_MOD_NOT_FOUND
inline constexpr std::uint32_t kErrorBadExeFormat = 193;  // ERROR_BAD_EXE_FORMAT

// One loaded library; destroying the handle unloads it, so every address it
// gave out dies with it.
class ILibrary {
 public:
  virtual ~ILibrary() = default;
  // Address of an exported symbol; nullptr when the library has none by that name.
  virtual void* symbol(const char* name) = 0;
  // The file it was loaded from, for diagnostics.
  virtual const std::string& path() const = 0;

  template <typename Function>
  Function function(const char* name) {
    return reinterpret_cast<Function>(symbol(name));
  }
};

struct LibraryLoad {
  std::unique_ptr<ILibrary> library;  // null when loading failed
  std::uint32_t errorCode = 0;        // the system error of a failed load
  std::string detail;                 // the loader's own words, for logs
};

// Service family: outside libraries loaded at run time (vendor dispatchers,
// the host's engine).
class ILibraryLoader {
 public:
  virtual ~ILibraryLoader() = default;
  // Loads a library by its Windows file name ("libvpl.dll") from the system
  // library folder only: never from the program's or the current folder, never
  // from a search path the environment can change.
  virtual LibraryLoad loadSystemLibrary(const std::string& windowsName) = 0;
  // Loads a library shipped beside the program ("ravudurizedez.dll") from the
  // application folder only. The name must be a plain file name, so no text
  // from outside can make it load from anywhere else: a name with a folder
  // part is refused with kErrorModNotFound.
  virtual LibraryLoad loadApplicationLibrary(const std::string& windowsName) = 0;
};

// This platform's file name of a library the program ships, from its Windows
// file name: "ravudurizedez.dll" -> "libravudurizedez.so". Empty, with the
// reason in `why`, for a name that is not a plain file name (empty, with '/',
// '\', "..", or a control character).
std::string applicationLibraryFileName(const std::string& windowsName, std::string& why);

namespace host {
std::unique_ptr<ILibraryLoader> makeHostLibraries();
}
namespace profile {
std::unique_ptr<ILibraryLoader> makeProfileLibraries(const MachineProfile& machine);
}

}  // namespace platform
