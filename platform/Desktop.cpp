#include "platform/Desktop.h"

#include <QDesktopServices>
#include <QUrl>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/Platform.h"
#include "platform/profile/MachineState.h"
#include "platform/profile/ProfilePlatform.h"

namespace platform {

IDesktop& desktop() {
  static IDesktop* const chosen = []() -> IDesktop* {
    if (auto* machine = dynamic_cast<profile::ProfilePlatform*>(&current()))
      return new profile::ProfileDesktop(machine->profile().stateFile);
    return new host::HostDesktop();
  }();
  return *chosen;
}

bool host::HostDesktop::openUrl(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

bool profile::ProfileDesktop::openUrl(const std::string& url) {
  std::string error;
  const bool saved = MachineState(stateFile_).update("desktop", [&url](nlohmann::json& section) {
    nlohmann::json& opened = section["opened_urls"];
    if (!opened.is_array()) opened = nlohmann::json::array();
    opened.push_back(url);
  }, error);
  if (!saved) std::fprintf(stderr, "desktop: cannot record %s: %s\n", url.c_str(), error.c_str());
  return saved;
}

}  // namespace platform
