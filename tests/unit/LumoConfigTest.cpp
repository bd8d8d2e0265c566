#include <gtest/gtest.h>

#include <QDir>
#include <QCoreApplication>
#include <QFileInfo>

#include "platform/LumoConfig.h"
#include "tests/kit/TempHome.h"

namespace {

TEST(LumoConfig, PerUserFoldersLiveUnderLumoHome) {
  lumo::testkit::TempHome home;
  const struct {
    QString (*get)();
    const char* leaf;
  } cases[] = {{LumoConfig::path::getConfigPath, "config"},     {LumoConfig::path::getLogPath, "logs"},
               {LumoConfig::path::getTempDownloadDir, "downloads"}, {LumoConfig::path::getTrackingDir, "tracking"},
               {LumoConfig::path::getI18nPoPath, "translations"}, {LumoConfig::path::getRuntimePath, "runtime"}};
  for (const auto& c : cases) {
    const QString path = c.get();
    EXPECT_EQ(path, QDir(home.path()).absolutePath() + "/" + c.leaf);
    EXPECT_TRUE(QFileInfo(path).isDir()) << c.leaf;
  }
  EXPECT_EQ(QFileInfo(LumoConfig::path::getRuntimePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST(LumoConfig, StandardFoldersWithoutLumoHome) {
  lumo::testkit::TempHome home;  // restores LUMO_HOME afterwards
  const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
  qunsetenv("LUMO_HOME");
  qputenv("XDG_CONFIG_HOME", (home.path() + "/xdg-config").toUtf8());
  EXPECT_EQ(LumoConfig::path::getConfigPath(), home.path() + "/xdg-config/Lumo Studio/Zendra");
  if (xdg.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
  else qputenv("XDG_CONFIG_HOME", xdg);
}

TEST(LumoConfig, AFolderThatCannotBeCreatedIsStillNamed) {
  lumo::testkit::TempHome home;
  lumo::testkit::writeFile(home.path() + "/blocker", "a file, not a folder");
  qputenv("LUMO_HOME", (home.path() + "/blocker").toUtf8());
  EXPECT_EQ(LumoConfig::path::getLogPath(), home.path() + "/blocker/logs");
  EXPECT_FALSE(QFileInfo(LumoConfig::path::getLogPath()).exists());
}

TEST(LumoConfig, ServiceAddressesDefaultToTheReservedDomainAndFollowTheEnvironment) {
  const struct {
    const char* env;
    std::string (*get)();
  } cases[] = {{LumoConfig::host::SETTINGS_URL_ENV, LumoConfig::host::SETTINGS_URL},
               {LumoConfig::host::TELEMETRY_URL_ENV, LumoConfig::host::BURIED_POINT_POST},
               {LumoConfig::host::TELEMETRY_ET_URL_ENV, LumoConfig::host::BURIED_POINT_POST_ET},
               {LumoConfig::host::PACKAGE_DOMAIN_ENV, LumoConfig::host::PACKAGE_STORAGE_DOMAIN}};
  for (const auto& c : cases) {
    qunsetenv(c.env);
    EXPECT_NE(c.get().find(".invalid"), std::string::npos) << c.env;
    qputenv(c.env, "http://127.0.0.1:9/x");
    EXPECT_EQ(c.get(), "http://127.0.0.1:9/x") << c.env;
    qunsetenv(c.env);
  }
}

TEST(LumoConfig, TheNewHostSwitchChoosesTheTelemetryAddress) {
  qputenv(LumoConfig::host::TELEMETRY_URL_ENV, "http://127.0.0.1:1/old");
  qputenv(LumoConfig::host::TELEMETRY_NEW_URL_ENV, "http://127.0.0.1:1/new");
  LumoConfig::host::setUseNewHost(true);
  EXPECT_EQ(LumoConfig::host::BURIED_POINT_POST(), "http://127.0.0.1:1/new");
  LumoConfig::host::setUseNewHost(false);
  EXPECT_EQ(LumoConfig::host::BURIED_POINT_POST(), "http://127.0.0.1:1/old");
  qunsetenv(LumoConfig::host::TELEMETRY_URL_ENV);
  qunsetenv(LumoConfig::host::TELEMETRY_NEW_URL_ENV);
}

TEST(LumoConfig, TheApplicationFolderIsTheExecutablesFolder) {
  EXPECT_EQ(LumoConfig::path::getAppDirPath(), QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
}

}  // namespace
