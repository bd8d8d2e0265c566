#include "detectors/LumoSdkConfig.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "detectors/ConfigFiles.h"
#include "detectors/IniSettings.h"
#include "system_wrappers/TraceLog.h"

namespace {

namespace fs = std::filesystem;

fs::path toPath(const QString& path) { return fs::path(path.toStdU16String()); }

// Removes the temporary copy when it does not make it into place.
class TemporaryCopy {
 public:
  explicit TemporaryCopy(const QString& target)
      : path_(target + ".tmp-" + QString::number(QRandomGenerator::global()->generate64(), 16)) {}
  ~TemporaryCopy() {
    std::error_code ignored;
    fs::remove(toPath(path_), ignored);
  }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  // Writes `content` and puts it on disk (QSaveFile syncs before it names the file), so a
  // power cut after the link below cannot leave an empty backup. 0 or the system's error code.
  int write(const QByteArray& content) {
    QSaveFile file(path_);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
      return errno ? errno : EIO;
    return 0;
  }
  const QString& path() const { return path_; }

 private:
  QString path_;
};

// Puts the whole copy of `from` (nothing, when `from` is empty) in place as
// `to`, never a part of it: a process ended mid-copy leaves at most a stray
// temporary file, and an existing `to` is kept. 0 or the system's error code.
int copyIntoPlace(const QString& from, const QString& to) {
  QByteArray content;
  if (!from.isEmpty()) {
    QFile source(from);
    errno = 0;
    if (!source.open(QIODevice::ReadOnly)) return errno ? errno : EIO;
    content = source.readAll();
    if (source.error() != QFileDevice::NoError) return errno ? errno : EIO;
  }
  TemporaryCopy temporary(to);
  if (const int error = temporary.write(content)) return error;
  // A link, unlike a rename, cannot replace a backup that another process put in place meanwhile.
  std::error_code error;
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
