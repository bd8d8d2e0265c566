#include "platform/Desktop.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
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

// The freedesktop.org trash of this user: its files and their records go.
bool host::HostDesktop::emptyRecycleBin() {
  const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
  bool emptied = true;
  for (const char* part : {"files", "info"}) {
    QDir folder(trash + "/" + part);
    if (!folder.exists()) continue;
    for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
      // A link is removed itself, never what it points to.
      const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                               : QFile::remove(entry.filePath());
      emptied = emptied && removed;
    }
  }
  return emptied;
}

// No system-wide clean-up tool here: the temporary folder, where leftovers gather, is shown.
bool host::HostDesktop::openDiskCleanup() {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::tempPath()));
}

bool profile::ProfileDesktop::record(const char* what, const std::function<void(nlohmann::json&)>& change) {
  std::string error;
  const bool saved = MachineState(stateFile_).update("desktop", change, error);
  if (!saved) std::fprintf(stderr, "desktop: cannot record %s: %s\n", what, error.c_str());
  return saved;
}

bool profile::ProfileDesktop::openUrl(const std::string& url) {
  return record(url.c_str(), [&url](nlohmann::json& section) {
    nlohmann::json& opened = section["opened_urls"];
    if (!opened.is_array()) opened = nlohmann::json::array();
    opened.push_back(url);
  });
}

namespace {

void count(nlohmann::json& section, const char* member) {
  nlohmann::json& counter = section[member];
  counter = (counter.is_number_unsigned() ? counter.get<unsigned>() : 0u) + 1u;
}

}  // namespace

bool profile::ProfileDesktop::emptyRecycleBin() {
  return record("recycle_bin_emptied", [](nlohmann::json& section) { count(section, "recycle_bin_emptied"); });
}

bool profile::ProfileDesktop::openDiskCleanup() {
  return record("disk_cleanup_opened", [](nlohmann::json& section) { count(section, "disk_cleanup_opened"); });
}

}  // namespace platform
