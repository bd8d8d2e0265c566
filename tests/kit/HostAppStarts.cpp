#include "tests/kit/HostAppStarts.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/profile/DaemonProfile.h"
#include "platform/profile/HostAppProfile.h"
#include "platform/profile/InstallerProfile.h"
#include "tests/kit/TempHome.h"

namespace lumo::testkit {

namespace {

// Empty lines are skipped, including the one after a trailing newline. A line that is not a JSON
// object adds a non-fatal gtest failure and is skipped, so the remaining records are still
// returned.
std::vector<HostAppStart> startsIn(const QString& file) {
  std::vector<HostAppStart> starts;
  const QByteArray text = readFile(file);
  for (const QByteArray& line : text.split('\n')) {
    if (line.isEmpty()) continue;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (!document.isObject()) {
      ADD_FAILURE() << "not a start record: " << line.toStdString() << " (" << error.errorString().toStdString() << ")";
      continue;
    }
    const QJsonObject record = document.object();
    HostAppStart start;
    // Absent fields fall back to Qt's defaults: no arguments, an empty working directory or
    // profile, elevated false and pid 0.
    for (const QJsonValue& argument : record.value("arguments").toArray()) start.arguments << argument.toString();
    start.workingDirectory = record.value("working_directory").toString();
    start.elevated = record.value("elevated").toBool();
    start.pid = record.value("pid").toInteger();
    start.profile = record.value("profile").toString();
    starts.push_back(start);
  }
  return starts;
}

}  // namespace

std::vector<HostAppStart> hostAppStarts(const QString& home) {
  return startsIn(home + "/" + platform::kHostAppStartsFile);
}

std::vector<HostAppStart> daemonStarts(const QString& home) {
  return startsIn(home + "/" + platform::kDaemonStartsFile);
}

std::vector<HostAppStart> installerStarts(const QString& home) {
  return startsIn(home + "/" + platform::kInstallerStartsFile);
}

}  // namespace lumo::testkit
