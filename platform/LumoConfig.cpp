#include "platform/LumoConfig.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <cstdlib>

#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/UserFolders.h"

namespace LumoConfig {

namespace {
std::atomic<bool> g_useNewHost{false};

std::string fromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value && *value) ? std::string(value) : std::string(fallback);
}
}  // namespace

namespace host {
std::string SETTINGS_URL() {
  return fromEnvironment(SETTINGS_URL_ENV, "https://settings.lumo-studio.invalid/api/v1/settings");
}
std::string BURIED_POINT_POST() {
  if (g_useNewHost.load())
    return fromEnvironment(TELEMETRY_NEW_URL_ENV, "https://collect-next.lumo-studio.invalid/api/v1/events");
  return fromEnvironment(TELEMETRY_URL_ENV, "https://collect.lumo-studio.invalid/api/v1/events");
}
std::string BURIED_POINT_POST_ET() {
  return fromEnvironment(TELEMETRY_ET_URL_ENV, "https://collect-et.lumo-studio.invalid/api/v1/events");
}
std::string PACKAGE_STORAGE_DOMAIN() {
  return fromEnvironment(PACKAGE_DOMAIN_ENV, "packages.lumo-studio.invalid");
}
void setUseNewHost(bool use) { g_useNewHost.store(use); }
bool useNewHost() { return g_useNewHost.load(); }
}  // namespace host

namespace path {
QString getAppDirPath() {
  const QString exe = QString::fromStdString(platform::current().system().executablePath());
  return QFileInfo(exe).absolutePath();
}
QString getConfigPath() { return platform::userFolder(platform::UserFolder::Config); }
QString getLogPath() { return platform::userFolder(platform::UserFolder::Logs); }
QString getTempDownloadDir() { return platform::userFolder(platform::UserFolder::Downloads); }
QString getTrackingDir() { return platform::userFolder(platform::UserFolder::Tracking); }
QString getI18nPoPath() { return platform::userFolder(platform::UserFolder::Translations); }
QString getRuntimePath() { return platform::userFolder(platform::UserFolder::Runtime); }
}  // namespace path

const char* buildStamp() {
  static const std::string stamp = std::string(product::NAME) + " " + product::VERSION + " build " +
                                   std::to_string(product::BUILDNUMBER) + " (" + product::RELEASETYPE + ")";
  return stamp.c_str();
}

}  // namespace LumoConfig
