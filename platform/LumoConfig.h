#pragma once

#include <QString>
#include <string>

// Product configuration: fixed product constants, per-user folders and the
// addresses of the outside services.
namespace LumoConfig {

namespace product {
inline constexpr char ORGANIZATIONNAME[] = "Lumo Studio";
inline constexpr char ORGANIZATIONNAMEDOMAIN[] = "lumo-studio.invalid";
inline constexpr char NAME[] = "LumoDetector";
inline constexpr char HOST_NAME[] = "Zendra";  // the editor whose folders and files we share
inline constexpr char VERSION[] = LUMO_VERSION_TEXT;
inline constexpr unsigned BUILDNUMBER = LUMO_BUILD_NUMBER;
inline constexpr char GRAYVER[] = "";
inline constexpr char RELEASETYPE[] = "release";
}  // namespace product

namespace deviceRegister {
inline constexpr unsigned AID = 7301;
inline constexpr char APP_VERSION[] = LUMO_VERSION_TEXT;
}  // namespace deviceRegister

namespace effectPlatfrom {
inline constexpr char PLATFROM[] = "windows";
}  // namespace effectPlatfrom

// Service addresses. Each has a default under the reserved .invalid domain and
// can be pointed elsewhere with one environment variable (see docs/configuration.md).
namespace host {
inline constexpr char SETTINGS_URL_ENV[] = "LUMO_SETTINGS_URL";
inline constexpr char TELEMETRY_URL_ENV[] = "LUMO_TELEMETRY_URL";
inline constexpr char TELEMETRY_NEW_URL_ENV[] = "LUMO_TELEMETRY_NEW_URL";
inline constexpr char TELEMETRY_ET_URL_ENV[] = "LUMO_TELEMETRY_ET_URL";
inline constexpr char PACKAGE_DOMAIN_ENV[] = "LUMO_PACKAGE_DOMAIN";

std::string SETTINGS_URL();
// Telemetry endpoint; the new host is chosen by a remote switch.
std::string BURIED_POINT_POST();
std::string BURIED_POINT_POST_ET();
// Host name of the package storage (driver packages, bug list).
std::string PACKAGE_STORAGE_DOMAIN();
void setUseNewHost(bool use);
bool useNewHost();
}  // namespace host

namespace path {
QString getAppDirPath();
QString getConfigPath();
QString getLogPath();
QString getTempDownloadDir();
QString getTrackingDir();
QString getI18nPoPath();
QString getRuntimePath();
}  // namespace path

// Build identification printed at the head of every trace file.
const char* buildStamp();

}  // namespace LumoConfig
