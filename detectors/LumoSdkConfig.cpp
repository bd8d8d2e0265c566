#include "detectors/LumoSdkConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "detectors/ConfigFiles.h"
#include "detectors/IniSettings.h"
#include "system_wrappers/TraceLog.h"

namespace {

namespace fs = std::filesystem;

fs::path toPath(const QString& path) { return fs::path(path.toStdU16String()); }

// Removes a temporary file when the copy does not make it into place.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() {
    std::error_code ignored;
    if (!path_.isEmpty()) fs::remove(toPath(path_), ignored);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Creates a new empty file with a fresh name beside `target`. 0 or the system's error code.
  int createBeside(const QString& target) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      const QString candidate = target + ".tmp-" + QString::number(QRandomGenerator::global()->generate(), 16);
      if (std::FILE* file = std::fopen(QFile::encodeName(candidate).constData(), "wbx")) {
        path_ = candidate;
        return std::fclose(file) == 0 ? 0 : errno;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }
  const QString& path() const { return path_; }

 private:
  QString path_;
};

// Puts the whole copy of `from` (nothing, when `from` is empty) in place as
// `to`, never a part of it: a process ended mid-copy leaves at most a stray
// temporary file, and an existing `to` is kept. 0 or the system's error code.
int copyIntoPlace(const QString& from, const QString& to) {
  TemporaryFile temporary;
  if (const int error = temporary.createBeside(to)) return error;
  std::error_code error;
  if (!from.isEmpty() &&
      !fs::copy_file(toPath(from), toPath(temporary.path()), fs::copy_options::overwrite_existing, error))
    return error.value();
  // A link, unlike a rename, cannot replace a backup that another process put in place meanwhile.
  fs::create_hard_link(toPath(temporary.path()), toPath(to), error);
  if (!error || error == std::errc::file_exists) return 0;
  // File systems without hard links.
  error.clear();
  fs::rename(toPath(temporary.path()), toPath(to), error);
  return error.value();
}

}  // namespace

int readLumoSdkInt(const QString& key, int defaultValue) {
  IniSettings settings(QString::fromUtf8(config_files::kLumoSdk));
  settings.beginGroup(QString::fromUtf8(config_files::kLumoSdkSettingsGroup));
  return settings.value(key, defaultValue).toInt();
}

bool writeLumoSdkInt(const QString& key, int value) {
  IniSettings settings(QString::fromUtf8(config_files::kLumoSdk));
  settings.beginGroup(QString::fromUtf8(config_files::kLumoSdkSettingsGroup));
  settings.setValue(key, value);
  return syncSettings(settings);
}

bool writeGlobalSettingInt(const QString& key, int value) {
  IniSettings settings(QString::fromUtf8(config_files::kGlobalSetting));
  settings.setValue(key, value);
  return syncSettings(settings);
}

bool backup_current_config(const QString& configFolder) {
  LUMO_INFO("enter backup_current_config");
  const QString backupPath = IniSettings::filePath(QString::fromUtf8(config_files::kLumoSdkBackup), configFolder);
  if (backupPath.isEmpty()) {
    LUMO_ERROR("lumosdk_backup_file_path is empty");
    return false;
  }
  if (QFileInfo::exists(backupPath)) {
    LUMO_INFO("lumosdk_backup_file exists");
    return true;
  }
  const QString originPath = IniSettings::filePath(QString::fromUtf8(config_files::kLumoSdk), configFolder);
  if (originPath.isEmpty()) {
    LUMO_ERROR("lumosdk_origin_file_path is empty");
    return false;
  }
  // Without an engine configuration yet, an empty backup records that state;
  // otherwise the next check would back up this check's own values and a
  // revert could never undo them.
  const int error = copyIntoPlace(QFileInfo::exists(originPath) ? originPath : QString(), backupPath);
  if (error != 0) {
    LUMO_ERROR("copy fail error:%d", error);
    return false;
  }
  return true;
}

bool revert_detect_result(const QString& configFolder) {
  LUMO_INFO("enter revert_detect_result");
  const QString backupPath = IniSettings::filePath(QString::fromUtf8(config_files::kLumoSdkBackup), configFolder);
  if (backupPath.isEmpty()) {
    LUMO_ERROR("lumosdk_backup_file_path is empty");
    return false;
  }
  if (!QFileInfo::exists(backupPath)) {
    LUMO_INFO("lumosdk_backup_file not exists");
    return false;
  }
  const QString originPath = IniSettings::filePath(QString::fromUtf8(config_files::kLumoSdk), configFolder);
  if (originPath.isEmpty()) {
    LUMO_ERROR("lumosdk_origin_file_path is empty");
    return false;
  }
  // rename replaces an existing "lumosdk.ini" in one step: no moment without one.
  std::error_code error;
  fs::rename(toPath(backupPath), toPath(originPath), error);
  if (error) {
    LUMO_ERROR("rename lumosdk_backup_file_path fail, error:%d", error.value());
    return false;
  }
  return true;
}
