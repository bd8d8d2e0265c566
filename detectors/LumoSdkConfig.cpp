#include "detectors/LumoSdkConfig.h"

#include <QFile>
#include <QFileInfo>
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

// 0 or the system's error code.
int createEmptyFile(const QString& path) {
  std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
  if (!file) return errno;
  return std::fclose(file) == 0 ? 0 : errno;
}

int copyFile(const QString& from, const QString& to) {
  std::error_code error;
  if (fs::copy_file(toPath(from), toPath(to), fs::copy_options::none, error)) return 0;
  // A half-written copy would pass for a backup on every later check.
  if (error != std::errc::file_exists) {
    std::error_code ignored;
    fs::remove(toPath(to), ignored);
  }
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
  const int error = QFileInfo::exists(originPath) ? copyFile(originPath, backupPath) : createEmptyFile(backupPath);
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
  std::error_code error;
  if (QFileInfo::exists(originPath)) fs::remove(toPath(originPath), error);
  if (error) {
    LUMO_ERROR("remove lumosdk_origin_file_path fail, error:%d", error.value());
    return false;
  }
  fs::rename(toPath(backupPath), toPath(originPath), error);
  if (error) {
    LUMO_ERROR("rename lumosdk_backup_file_path fail, error:%d", error.value());
    return false;
  }
  return true;
}
