/*
 * Runs the child program in a fresh process, once with only XDG_CONFIG_HOME set to a temporary
 * folder and once with LUMO_HOME also set to another temporary folder. Each time it checks three
 * things: the store path the child prints, the key the child wrote at that path, and that the
 * folder not chosen stays empty.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include "platform/LumoConfig.h"
#include "tests/kit/ProgramRun.h"

// Where the per-user store lands, seen from a fresh process: Qt reads the
// user's configuration folder once per process, so each case is a child.

namespace {

TEST(PerUserStore, LivesInTheUsersConfigurationFolderUnlessLumoHomeIsSet) {
  const QString storeName = QStringLiteral("/%1/%2.conf")
                                .arg(QString::fromUtf8(LumoConfig::product::ORGANIZATIONNAME),
                                     QString::fromUtf8(LumoConfig::product::NAME));
  const struct {
    const char* name;
    bool lumoHome;
  } cases[] = {{"standard folder", false}, {"below LUMO_HOME", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir xdg;
    QTemporaryDir home;
    lumo::testkit::ProgramRun run;
    run.program = lumo::testkit::binDir() + "/../tests/settings_store_child";
    run.environment["XDG_CONFIG_HOME"] = xdg.path();
    run.environment["LUMO_HOME"] = c.lumoHome ? home.path() : QString();
    const auto result = run.run();
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();

    // With LUMO_HOME the store sits in its config subfolder; otherwise it sits directly in the XDG
    // folder, giving <folder>/<organization>/<name>.conf.
    const QString expected =
        QDir(c.lumoHome ? home.path() + "/config" : xdg.path()).absolutePath() + storeName;
    const QString other = QDir(c.lumoHome ? xdg.path() : home.path()).absolutePath();
    EXPECT_EQ(QString::fromUtf8(result.standardOutput).trimmed(), expected);
    EXPECT_EQ(QSettings(expected, QSettings::IniFormat).value("need_recheck").toInt(), 1);
    // The other folder must stay untouched, which catches a store written in both places.
    EXPECT_TRUE(QDir(other).isEmpty()) << "nothing written outside the store's folder";
  }
}

}  // namespace
