#include "platform/Libraries.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace platform {

std::string applicationLibraryFileName(const std::string& windowsName, std::string& why) {
  if (windowsName.empty()) {
    why = "the library name is empty";
    return {};
  }
  const bool control = std::any_of(windowsName.begin(), windowsName.end(),
                                   [](unsigned char c) { return c < 0x20 || c == 0x7F; });
  if (control || windowsName.find_first_of("/\\") != std::string::npos ||
      windowsName.find("..") != std::string::npos) {
    why = "\"" + windowsName + "\" is not a plain file name";
    return {};
  }
  // Windows file names ignore case; the files beside the program are named in lower case.
  std::string stem = windowsName;
  std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr std::string_view dll = ".dll";
  if (stem.size() > dll.size() && std::string_view(stem).substr(stem.size() - dll.size()) == dll)
    stem.resize(stem.size() - dll.size());
  return "lib" + stem + ".so";
}

}  // namespace platform
