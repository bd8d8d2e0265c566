#include <sys/stat.h>

#include <QByteArray>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/ElevatedEnvironment.h"
#include "platform/Processes.h"

namespace platform {

namespace {

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The entries from the root down to `path`, each as it is written: nothing is resolved or
// folded, so a link anywhere on the way is met as the link it is.
std::vector<std::string> entriesDownTo(const std::string& path, std::string& error) {
  std::filesystem::path whole(path);
  if (whole.is_relative()) {
    std::error_code ec;
    whole = std::filesystem::current_path(ec) / whole;
    if (ec) {
      error = "the current folder is unknown";
      return {};
    }
  }
  std::vector<std::string> entries;
  std::filesystem::path walked;
  for (const std::filesystem::path& part : whole) {
    walked /= part;
    if (!part.empty()) entries.push_back(walked.string());
  }
  return entries;
}

}  // namespace

std::string elevatedPathRefusal(const std::string& path, unsigned uid) {
  std::string error;
  const std::vector<std::string> entries = entriesDownTo(path, error);
  if (entries.empty()) return error.empty() ? "no path" : error;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    const bool named = i + 1 == entries.size();
    struct stat status {};
    if (lstat(entry.c_str(), &status) != 0) return entry + ": " + std::strerror(errno);
    if (S_ISLNK(status.st_mode)) return entry + " is a symbolic link";
    if (named && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return entry + " is neither a file nor a folder";
    if (status.st_uid != 0 && status.st_uid != uid)
      return entry + " belongs to user " + std::to_string(status.st_uid);
    const bool othersWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool sticky = !named && (status.st_mode & S_ISVTX) != 0;
    if (othersWrite && !sticky) return entry + " may be written by others (mode " + modeText(status.st_mode) + ")";
  }
  return {};
}

EnvironmentPath environmentPath(const char* name) {
  EnvironmentPath result;
  const QByteArray value = qgetenv(name);
  if (value.isEmpty()) return result;
  const host::ElevatingUser user = host::elevatingUser();
  const std::string why = user.uid == 0 ? std::string() : elevatedPathRefusal(value.toStdString(), user.uid);
  if (why.empty()) {
    result.path = value.toStdString();
    return result;
  }
  result.refusal = std::string(name) + "=" + value.toStdString() + " refused: running as root for user " +
                   std::to_string(user.uid) + ", " + why + "; nothing is taken from it";
  return result;
}

std::string trustedEnvironmentPath(const char* name) {
  const EnvironmentPath checked = environmentPath(name);
  if (!checked.refusal.empty()) {
    // Never destroyed: a thread may still ask while the process ends.
    static std::mutex* const mutex = new std::mutex;
    static std::set<std::string>* const said = new std::set<std::string>;
    std::lock_guard<std::mutex> lock(*mutex);
    if (said->insert(checked.refusal).second) std::fprintf(stderr, "%s\n", checked.refusal.c_str());
  }
  return checked.path;
}

}  // namespace platform
