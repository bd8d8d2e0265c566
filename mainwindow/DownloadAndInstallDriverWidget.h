#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "deviceinfo/GraphicsDeviceInfo.h"
#include "drivercheck/DriverDownloadConfig.h"
#include "drivercheck/FileDigest.h"
#include "drivercheck/ZipExtractor.h"
#include "mainwindow/FlowWorkers.h"

namespace platform {
class ISealedFile;
}

class DiskSpaceTipWidget;
class DownloadPageWidget;
class DownloadTipWidget;
class DriverDownloader;
class DriverFlowPage;
class DriverInstallWidget;
class QStackedLayout;
class UnzipPageWidget;

// The driver update offered on the driver-update page, from the first note to
// the installed driver: free space, download, digest, unpacking, the installer,
// a fresh look at the card and a check run after the upgrade. Every step
// reports the flow's state; the end reports the outcome.
class DownloadAndInstallDriverWidget : public QWidget {
  Q_OBJECT

 public:
  DownloadAndInstallDriverWidget(std::string vendorId, std::string deviceId, DriverDownloadConfig offered,
                                 QWidget* parent = nullptr);
  ~DownloadAndInstallDriverWidget() override;

  void showDownloadTips();
  // No step would be cut short by closing now.
  bool canClose() const;
  // The window closes: running work is stopped and an unfinished flow reported.
  void onWindowClosing();
  std::int32_t state() const { return state_; }
  // The height the current page needs.
  int neededHeight() const;

 Q_SIGNALS:
  void sizeUpdate();
  // "Cancel" on the note, "Confirm" on an outcome: the window closes.
  void closeRequested();
  // The outcome's start button: the host application starts, then the window closes.
  void startHostRequested();
  void closeButtonEnabled(bool enabled);

 private:
  struct SealedPackage;
  struct UnzipOutcome;
  struct InstallOutcome;

  void startDownload();
  void CleanCacheBeforeDownload();
  void OnCleanCacheFinish();
  void onDownloadError(int errCode, const QString& errMsg);
  void smallRetryDownload();
  void onDownloadFinish();
  void OnComputeMd5Finish(const DigestResult& digest);
  // The package, or what was unpacked from it, failed a check: removed, and counted as a download error.
  void rejectPackage(const QString& errMsg);
  void startUnzip();
  void onUnzipFinished(const UnzipOutcome& outcome);
  void CleanUnzipFold();
  void startInstall();
  void onInstallFinish(int exitCode);
  void onCheckAfterUpgradeDriverFinished();
  void onRetryAfterCleanCache();
  void setCloseBtnEnable(bool enable);

  void showDownloadPage();
  void failDownload(int errCode, const QString& errMsg);
  void finishFlow(std::int32_t finalState, bool success, int errCode, const QString& errMsg);
  void setState(std::int32_t state);
  void reportState(int errCode = 0, const QString& errMsg = {});
  void reportResult(bool success, int errCode, const QString& errMsg);
  void showPage(DriverFlowPage* page);
  DriverFlowPage* preparePage(DriverFlowPage* page);
  void connectDownloader();
  bool packageIsZip() const;

  std::string vendorId_;
  std::string deviceId_;
  DriverDownloadConfig offered_;
  GraphicsDeviceInfo card_;
  GraphicsDeviceInfo cardAfterUpgrade_;
  std::int32_t state_ = 0;
  int download_driver_count_ = 0;
  int unzip_driver_count_ = 0;
  int progress_ = 0;
  bool busy_ = false;     // a download, digest, unpacking or install is running
  bool closing_ = false;  // the window is closing
  QString driverPath_;
  QString unzipDir_;
  DriverDownloader* driver_downloader_ = nullptr;
  // What was checked is what runs: the package as its digest saw it (unpacked from, or started
  // when an exe), the installer of a zip_exe package as the checked archive holds it, and for an
  // INF package what each unpacked file must still hold when the installation starts.
  std::shared_ptr<platform::ISealedFile> sealedPackage_;
  std::shared_ptr<platform::ISealedFile> sealedInstaller_;
  QString installerFolder_;
  std::vector<ZipEntryDigest> unpacked_;

  QStackedLayout* stack_ = nullptr;
  DownloadTipWidget* tipPage_ = nullptr;
  DiskSpaceTipWidget* diskPage_ = nullptr;
  DownloadPageWidget* downloadPage_ = nullptr;
  UnzipPageWidget* unzipPage_ = nullptr;
  DriverInstallWidget* installPage_ = nullptr;

  // What the running worker can be stopped through.
  std::shared_ptr<FileDigest> digest_;
  std::shared_ptr<ZipExtractor> extractor_;
  std::shared_ptr<std::atomic<bool>> stopInstallWait_;
  FlowWorkers workers_;  // last: its end waits for the workers
};
