#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace platform {
class IFileSystem;
}

// Bookkeeping of downloaded driver packages: free-space check before a
// download, the record of downloaded paths ("driver_cache.json") and removal of
// old packages. Removal never reaches outside the default download folder: a
// recorded path elsewhere is kept, whatever its name.
class DriverCacheMgr {
 public:
  enum SpaceBits : int {
    kDownloadSpaceEnough = 1,
    kInstallSpaceEnough = 2,
  };

  // The platform's disks, the temporary download folder and the configuration folder.
  DriverCacheMgr();
  DriverCacheMgr(platform::IFileSystem& fileSystem, QString defaultDownloadPath, QString cacheFilePath);

  void AddCachePathItem(const QString& path);
  // Removes the recorded old packages inside the download folder and writes the rest back.
  bool WriteCachePath_();
  void CleanDefaultDownloadPath_();
  void CleanCache();  // WriteCachePath_, then CleanDefaultDownloadPath_

  // kInstallSpaceEnough | kDownloadSpaceEnough over the fixed and remote drives; the sizes from
  // the remote switches (gigabytes).
  int CheckDiskSpace();
  int CheckDiskSpace(int installNeedGb, int systemNeedGb);
  bool IsSystemDisk(const QString& drive) const;
  // Megabytes free to the caller; false when the query fails.
  bool GetDiskAvailableSpaceByMB_(const QString& drive, std::uint64_t& megabytes) const;
  bool RemovePath_(const QString& path) const;

  // A name is an old package when it holds no exclude token and some filter token (any case).
  static bool IsOldPackage(const QString& fileName, const QStringList& filter, const QStringList& exclude);

  QString cacheFilePath() const { return cacheFile_; }

 private:
  QStringList readPathList() const;
  bool writePathList(const QStringList& paths) const;
  bool insideDownloadPath(const QString& path) const;
  bool isOldPackage(const QString& fileName) const;

  platform::IFileSystem& fileSystem_;
  QString downloadPath_;
  QString cacheFile_;
};
