#pragma once

#include <QString>
#include <QStringList>

namespace platform {
class Platform;
struct OsVersion;
}  // namespace platform

// Whether system update packages the drivers need are missing on the Windows
// versions that may lack them.
class Win7PackCheck {
 public:
  explicit Win7PackCheck(platform::Platform& platform);

  // ";"-separated lists: Windows versions ("6.1.7601") and package IDs ("KB4474419").
  void setVersionList(const QString& versions);
  void setPackList(const QString& packages);
  // The lists from the remote switches.
  void loadSwitches();

  // 1 when the running Windows is listed and a listed package is not
  // installed; else 0. A failed installed-package query counts as none installed.
  int check();

  // "major.minor.build" of a Windows version.
  static QString osVersionText(const platform::OsVersion& version);

 private:
  bool IsWin7CheckVersion_();
  QStringList installedPackages();

  platform::Platform& platform_;
  QStringList versions_;
  QStringList packages_;
};
