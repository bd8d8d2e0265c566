/*
 * Decides whether required system update packages are missing on listed Windows versions. Both
 * lists arrive as ';'-separated text, either set directly or read from the settings singleton by
 * loadSwitches. check formats the running OS version as major.minor.build and looks it up
 * case-insensitively in the version list. Only on a match does it read the installed hotfix IDs
 * through a WMI query and look up each listed package among them, stopping at the first one
 * missing.
 */
#include "drivercheck/Win7PackCheck.h"

#include <vector>

#include "deviceinfo/WMIQuery.h"
#include "platform/Firmware.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "settings/LumoDetectorSettings.h"
#include "system_wrappers/TraceLog.h"

namespace {

// Splits on ';', trims each piece and drops empty ones: " 6.1.7601 ; ;KB1" gives ["6.1.7601",
// "KB1"].
QStringList splitList(const QString& text) {
  QStringList items;
  for (const QString& item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString trimmed = item.trimmed();
    if (!trimmed.isEmpty()) items << trimmed;
  }
  return items;
}

}  // namespace

Win7PackCheck::Win7PackCheck(platform::Platform& platform) : platform_(platform) {}

void Win7PackCheck::setVersionList(const QString& versions) { versions_ = splitList(versions); }

void Win7PackCheck::setPackList(const QString& packages) { packages_ = splitList(packages); }

void Win7PackCheck::loadSwitches() {
  const LumoDetectorSettings& switches = LumoDetectorSettings::instance();
  setPackList(switches.GetWin7NeedPackList());
  setVersionList(switches.GetWin7NeedCheckVersion());
}

QString Win7PackCheck::osVersionText(const platform::OsVersion& version) {
  return QStringLiteral("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.build);
}

bool Win7PackCheck::IsWin7CheckVersion_() {
  const QString os = osVersionText(platform_.system().osVersion());
  LUMO_INFO("os_version : %s", os.toUtf8().constData());
  // The whole string must match a list item, so "6.1.7601" is not matched by an item "6.1".
  return versions_.contains(os, Qt::CaseInsensitive);
}

QStringList Win7PackCheck::installedPackages() {
  QStringList installed;
  em::WMIQuery wmi(platform_.firmware());
  std::vector<platform::WmiObject> rows;
  // A failed initialize or query returns an empty list, and check then reports the first listed
  // package as missing.
  if (!wmi.Initialize() || !wmi.Query("SELECT * FROM Win32_QuickFixEngineering ", rows)) return installed;
  for (const platform::WmiObject& row : rows) {
    const auto id = row.find("HotFixID");
    // Rows without a HotFixID, or whose value is not text, add nothing.
    if (id == row.end() || id->second.kind != platform::WmiValue::Kind::Text) continue;
    installed << QString::fromStdString(id->second.text);
  }
  return installed;
}

int Win7PackCheck::check() {
  if (!IsWin7CheckVersion_()) return 0;
  const QStringList installed = installedPackages();
  // An empty package list returns 0 even on a listed version.
  for (const QString& package : packages_) {
    if (!installed.contains(package, Qt::CaseInsensitive)) {
      LUMO_INFO("missing package %s", package.toUtf8().constData());
      return 1;
    }
  }
  return 0;
}
