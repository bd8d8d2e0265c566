#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace lumo::testkit {

// One start of a stand-in (the host application's or the daemon's), as it recorded it.
struct HostAppStart {
  QStringList arguments;
  QString workingDirectory;
  bool elevated = false;
  qint64 pid = 0;
  QString profile;  // the machine profile's name; empty without one
};

// The starts recorded under the per-user root `home` (a TempHome's path), in
// order. A line that is not a record fails the calling test.
std::vector<HostAppStart> hostAppStarts(const QString& home);
// The same for the daemon stand-in (kxdaemon), which records its starts alike.
std::vector<HostAppStart> daemonStarts(const QString& home);
// The same for the driver installer stand-in.
std::vector<HostAppStart> installerStarts(const QString& home);

}  // namespace lumo::testkit
