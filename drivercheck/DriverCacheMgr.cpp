#include "drivercheck/DriverCacheMgr.h"

#include "drivercheck/FileLoaderEx.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "platform/FileSystem.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "settings/LumoDetectorSettings.h"
#include "system_wrappers/TraceLog.h"
#include "system_wrappers/WholeFile.h"

namespace {

constexpr char kCacheFileName[] = "driver_cache.json";
constexpr char kPathList[] = "path_list";

// A resumable download's partial file and its record carry the package's name,
// so they match the old-package tokens; while the download may still resume
// they stay, or every retry would start again from the first byte.
constexpr qint64 kPartialKeptDays = 7;

// The partial file and the record of the download that `entry` belongs to;
// false when it is neither.
bool partialPair(const QFileInfo& entry, QString& partial, QString& record) {
  const QString path = entry.absoluteFilePath();
  const QLatin1String recordSuffix(FileLoaderEx::kRecordSuffix);
  const QLatin1String partialSuffix(FileLoaderEx::kPartialSuffix);
  QString target;
  if (path.endsWith(recordSuffix)) target = path.chopped(recordSuffix.size());
  else if (path.endsWith(partialSuffix)) target = path.chopped(partialSuffix.size());
  else return false;
  partial = FileLoaderEx::partialPath(target);
  record = FileLoaderEx::recordPath(target);
  return true;
}

// A partial download touched (written or started) within the last days.
bool freshPartial(const QFileInfo& entry) {
  QString partial;
  QString record;
  if (!entry.isFile() || !partialPair(entry, partial, record)) return false;
  const QDateTime since = QDateTime::currentDateTimeUtc().addDays(-kPartialKeptDays);
  for (const QString& path : {partial, record}) {
    const QFileInfo info(path);
    if (info.exists() && info.lastModified().toUTC() > since) return true;
  }
  return false;
}

QStringList tokens(const QString& list) { return list.split(';', Qt::SkipEmptyParts); }

// Read once per process.
const QStringList& filterList() {
  static const QStringList list = tokens(LumoDetectorSettings::instance().GetDriverFilterList());
  return list;
}
const QStringList& excludeList() {
  static const QStringList list = tokens(LumoDetectorSettings::instance().GetDriverExcludeList());
  return list;
}

}  // namespace

DriverCacheMgr::DriverCacheMgr()
    : DriverCacheMgr(platform::current().fileSystem(), LumoConfig::path::getTempDownloadDir(),
                     LumoConfig::path::getConfigPath() + "/" + kCacheFileName) {}

DriverCacheMgr::DriverCacheMgr(platform::IFileSystem& fileSystem, QString defaultDownloadPath, QString cacheFilePath)
    : fileSystem_(fileSystem), downloadPath_(std::move(defaultDownloadPath)), cacheFile_(std::move(cacheFilePath)) {}

bool DriverCacheMgr::IsOldPackage(const QString& fileName, const QStringList& filter, const QStringList& exclude) {
  for (const QString& token : exclude)
    if (!token.isEmpty() && fileName.contains(token, Qt::CaseInsensitive)) return false;
  for (const QString& token : filter)
    if (!token.isEmpty() && fileName.contains(token, Qt::CaseInsensitive)) return true;
  return false;
}

bool DriverCacheMgr::isOldPackage(const QString& fileName) const {
  return IsOldPackage(fileName, filterList(), excludeList());
}

QStringList DriverCacheMgr::readPathList() const {
  LUMO_INFO("driver_cache_file_path : %s", qUtf8Printable(cacheFile_));
  QFile file(cacheFile_);
  const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  if (content.isEmpty()) {
    LUMO_INFO("content is empty");
    return {};
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(content, &error);
  if (error.error != QJsonParseError::NoError) {
    LUMO_ERROR("parse json error, error:%d", static_cast<int>(error.error));
    return {};
  }
  if (!doc.isObject()) {
    LUMO_ERROR("json_doc is not object");
    return {};
  }
  const QJsonObject root = doc.object();
  if (!root.contains(kPathList)) {
    LUMO_ERROR("not find object : %s", kPathList);
    return {};
  }
  if (!root.value(kPathList).isArray()) {
    LUMO_ERROR("not array");
    return {};
  }
  QStringList paths;
  for (const QJsonValue& v : root.value(kPathList).toArray())
    if (v.isString()) paths << v.toString();
  return paths;
}

bool DriverCacheMgr::writePathList(const QStringList& paths) const {
  QJsonObject root;
  root.insert(kPathList, QJsonArray::fromStringList(paths));
  return writeWholeFile(cacheFile_, QJsonDocument(root).toJson(QJsonDocument::Indented)).isEmpty();
}

void DriverCacheMgr::AddCachePathItem(const QString& path) {
  QStringList paths = readPathList();
  if (paths.isEmpty()) LUMO_INFO("content is empty or cur file is error, need over write");
  if (!paths.contains(path)) paths << path;
  if (!writePathList(paths)) LUMO_ERROR("write file error");
}

bool DriverCacheMgr::insideDownloadPath(const QString& path) const {
  // Compared on resolved paths, so neither "..", nor a link, leads outside.
  const QString root = QFileInfo(downloadPath_).canonicalFilePath();
  const QString target = QFileInfo(path).canonicalFilePath();
  if (root.isEmpty() || target.isEmpty()) return false;
  return target.startsWith(root + "/");
}

bool DriverCacheMgr::WriteCachePath_() {
  QStringList kept;
  for (const QString& path : readPathList()) {
    if (!QFileInfo::exists(path)) continue;
    if (!isOldPackage(QFileInfo(path).fileName())) {
      kept << path;
      continue;
    }
    if (!insideDownloadPath(path)) {
      LUMO_WARN("keep %s: outside the download folder %s", qUtf8Printable(path), qUtf8Printable(downloadPath_));
      kept << path;
      continue;
    }
    if (!RemovePath_(path)) kept << path;
  }
  if (!writePathList(kept)) {
    LUMO_ERROR("write file error");
    return false;
  }
  return true;
}

void DriverCacheMgr::CleanDefaultDownloadPath_() {
  LUMO_INFO("enter");
  LUMO_INFO("default_download_path : %s", qUtf8Printable(downloadPath_));
  const QDir dir(downloadPath_);
  const QFileInfoList entries =
      dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoSymLinks | QDir::NoDotAndDotDot);
  int index = 0;
  for (const QFileInfo& entry : entries) {
    LUMO_INFO("file index : %d name : %s", index++, qUtf8Printable(entry.fileName()));
    if (!isOldPackage(entry.fileName())) continue;
    if (freshPartial(entry)) {
      LUMO_INFO("keep %s: a download that may still resume", qUtf8Printable(entry.fileName()));
      continue;
    }
    RemovePath_(entry.absoluteFilePath());
  }
}

void DriverCacheMgr::CleanCache() {
  WriteCachePath_();
  CleanDefaultDownloadPath_();
}

bool DriverCacheMgr::RemovePath_(const QString& path) const {
  const QFileInfo info(path);
  bool ret = false;
  if (info.isDir() && !info.isSymLink()) ret = QDir(path).removeRecursively();
  else ret = QFile::remove(path);
  LUMO_INFO("delete file name : %s ret : %d", qUtf8Printable(path), ret ? 1 : 0);
  return ret;
}

bool DriverCacheMgr::IsSystemDisk(const QString& drive) const {
  QString system = QString::fromStdString(fileSystem_.systemDirectory());
  if (system.isEmpty()) {
    LUMO_ERROR("GetWindowsDirectoryA error code : %d", 0);
    system = QStringLiteral("c:");
  }
  if (system.size() >= 2 && system.at(1) == ':') return drive.startsWith(system.left(1), Qt::CaseInsensitive);
  // Mount points: the system disk is the longest root that holds the system folder.
  QString best;
  for (const std::string& r : fileSystem_.diskRoots()) {
    const QString root = QString::fromStdString(r);
    const QString prefix = root.endsWith('/') ? root : root + "/";
    if ((system == root || system.startsWith(prefix)) && root.size() > best.size()) best = root;
  }
  return !best.isEmpty() && drive == best;
}

bool DriverCacheMgr::GetDiskAvailableSpaceByMB_(const QString& drive, std::uint64_t& megabytes) const {
  const platform::DiskSpace space = fileSystem_.diskSpace(drive.toStdString());
  if (!space.ok) {
    LUMO_ERROR("error code : %d", space.errorCode);
    return false;
  }
  LUMO_INFO("disk : %s freeBytesToCaller : %llu totalBytes : %llu freeBytes : %llu", qUtf8Printable(drive),
            static_cast<unsigned long long>(space.freeBytesToCaller), static_cast<unsigned long long>(space.totalBytes),
            static_cast<unsigned long long>(space.freeBytes));
  megabytes = space.freeBytesToCaller >> 20;
  return true;
}

int DriverCacheMgr::CheckDiskSpace() {
  const auto& settings = LumoDetectorSettings::instance();
  return CheckDiskSpace(settings.GetInstallDriverNeedSpace(), settings.GetInstallDriverSystemDiskNeedSpace());
}

int DriverCacheMgr::CheckDiskSpace(int installNeedGb, int systemNeedGb) {
  LUMO_INFO("CheckDiskSpace install : %dGB download : %dGB", installNeedGb, systemNeedGb);
  const std::uint64_t installNeed = static_cast<std::uint64_t>(std::max(installNeedGb, 0)) * 1024;
  const std::uint64_t systemNeed = static_cast<std::uint64_t>(std::max(systemNeedGb, 0)) * 1024;
  int installEnough = 0;
  int downloadEnough = 0;
  for (const std::string& r : fileSystem_.diskRoots()) {
    const QString drive = QString::fromStdString(r);
    // Removable, optical and RAM drives may be gone (or emptied) by the time the installer runs.
    const platform::DriveType type = fileSystem_.driveType(r);
    if (type != platform::DriveType::Fixed && type != platform::DriveType::Remote) {
      LUMO_INFO("disk : %s type : %u skipped", qUtf8Printable(drive), static_cast<unsigned>(type));
      continue;
    }
    std::uint64_t free = 0;
    if (!GetDiskAvailableSpaceByMB_(drive, free)) continue;
    if (IsSystemDisk(drive)) {
      if (free > systemNeed) {
        installEnough = 1;
        if (!downloadEnough && free > systemNeed + installNeed) downloadEnough = 1;
      } else {
        installEnough = 0;
        LUMO_WARN("system disk not enough free : %llu", static_cast<unsigned long long>(free));
      }
    } else if (free > installNeed) {
      downloadEnough = 1;
    }
  }
  LUMO_INFO("install_space_enough : %d download_space_enough : %d ", installEnough, downloadEnough);
  return installEnough * 2 + downloadEnough;
}
