/*
 * Runs one offered driver through a tip page, a download, a digest check, an optional unzip, the
 * install and a post-install check. Each step has a page in a stacked layout. Slow work runs on
 * workers_, and the results come back in callbacks on this widget's thread. state_ records the
 * current step and feeds every telemetry report. closing_ makes late callbacks return early, and
 * busy_ decides whether the window may close. The package and installer are kept as sealed copies
 * from the digest check through the install, so only bytes that were checked are unpacked or
 * started.
 */
#include "mainwindow/DownloadAndInstallDriverWidget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStackedLayout>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cerrno>

#include "detectors/DetectorManager.h"
#include "detectors/LumoDetectorCore.h"
#include "detectors/ResultFile.h"
#include "deviceinfo/UpdateDriver.h"
#include "drivercheck/DriverCacheMgr.h"
#include "drivercheck/DriverDownloader.h"
#include "drivercheck/FileDigest.h"
#include "drivercheck/ZipExtractor.h"
#include "mainwindow/DiskSpaceTipWidget.h"
#include "mainwindow/DownloadPageWidget.h"
#include "mainwindow/DownloadTipWidget.h"
#include "mainwindow/DriverEvents.h"
#include "mainwindow/DriverInstallWidget.h"
#include "mainwindow/UnzipPageWidget.h"
#include "platform/Desktop.h"
#include "platform/FileSealer.h"
#include "platform/LumoConfig.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "settings/LumoDetectorSettings.h"
#include "system_wrappers/AddressRule.h"
#include "system_wrappers/TraceLog.h"
#include "telemetry/DriverInstallState.h"
#include "telemetry/DriverPageEvents.h"
#include "telemetry/EventTraceManager.h"
#include "telemetry/GpuDescription.h"

namespace {

using State = DriverInstallState;

// Error codes of this widget's own failures, reported in the same place as the downloader's or
// installer's codes.
constexpr int kCreateProcessFailed = -9999;
constexpr int kDigestMismatch = -9997;
constexpr int kAddressRefused = -9996;
constexpr int kDigestUnknown = -9995;
// 1800000 ms is 30 minutes of waiting for an installer, in 200 ms slices, so at most 9000 waits.
constexpr int kInstallWaitMs = 1800000;
constexpr int kInstallWaitSliceMs = 200;
// What a process that is still running answers for its exit code.
constexpr int kStillActive = 259;

// state_ holds the enum as an int32, as the reports take it.
std::int32_t value(State state) { return static_cast<std::int32_t>(state); }

// The only three ends of the flow; onWindowClosing uses this to avoid reporting a second result
// for a flow that already ended.
bool isFinal(std::int32_t state) {
  return state == value(State::StartProcessFail) || state == value(State::InstallError) ||
         state == value(State::InstallSuccess);
}

// The package's file name from its address; a name that could point elsewhere becomes a plain one.
QString packageFileName(const QUrl& url) {
  const QString name = url.fileName();
  // Example: an address ending in "/setup.exe" gives "setup.exe"; an address ending in "/" gives
  // an empty name and so "driver_package".
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
      name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')))
    return QStringLiteral("driver_package");
  return name;
}

// Something stands there, a link to nothing included.
bool taken(const QString& path) {
  const QFileInfo info(path);
  // exists() follows a link and is false for a dangling one; isSymLink() catches that case, so a
  // link is never written through.
  return info.exists() || info.isSymLink();
}

// `folder/name`, or the first of `folder/base_0.ext`, `folder/base_1.ext`, … that is free.
QString freeFilePath(const QString& folder, const QString& name) {
  const QDir dir(folder);
  if (!taken(dir.filePath(name))) return dir.filePath(name);
  // Only a dot after the first character starts an extension: ".hidden" becomes ".hidden_0", and
  // "a.tar.gz" becomes "a.tar_0.gz".
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString base = dot > 0 ? name.left(dot) : name;
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  // The loop has no bound; it ends at the first free name.
  for (int n = 0;; ++n) {
    const QString candidate = dir.filePath(base + QLatin1Char('_') + QString::number(n) + extension);
    if (!taken(candidate)) return candidate;
  }
}

// `folder/name`, or the first of `folder/name_0`, `folder/name_1`, … that is free.
QString freeFolderPath(const QString& folder, const QString& name) {
  const QDir dir(folder);
  if (!taken(dir.filePath(name))) return dir.filePath(name);
  for (int n = 0;; ++n) {
    // The suffix goes after the whole name: "setup" is followed by "setup_0", then "setup_1".
    const QString candidate = dir.filePath(name + QLatin1Char('_') + QString::number(n));
    if (!taken(candidate)) return candidate;
  }
}

// The unpacked file `infFile` names: a file the unpacking wrote, inside `folder`. Empty, with
// `why`, when there is none.
QString unpackedFile(const QString& folder, const QString& infFile, QString* why) {
  // The archive's backslashes become slashes so that QDir can join the entry under the folder.
  const QString entry = QString(infFile).replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QString root = QDir(folder).canonicalPath();
  // canonicalFilePath resolves "..", links and case, and is empty for a path that does not exist.
  // For example, "..\\x.inf" resolves outside the root and is refused.
  const QString path = QFileInfo(QDir(folder).filePath(entry)).canonicalFilePath();
  // The root plus "/" prefix rules out the root itself and a sibling such as "pkg2" next to "pkg".
  if (entry.isEmpty() || root.isEmpty() || path.isEmpty() || !path.startsWith(root + QLatin1Char('/')) ||
      !QFileInfo(path).isFile()) {
    *why = QStringLiteral("no file %1 in the package").arg(infFile);
    return {};
  }
  return path;
}

// Lower-case hex, the form compared with the digests FileDigest reports.
QString hex(const QByteArray& raw) { return QString::fromLatin1(raw.toHex()); }

// The SHA-256 the archive gave for its file `name`; empty when it held no such file.
QByteArray packageDigest(const std::vector<ZipEntryDigest>& digests, const std::string& name) {
  // The first entry with the name wins; the name must match the archive's relative path exactly.
  for (const ZipEntryDigest& digest : digests)
    if (digest.name == name) return digest.sha256;
  return {};
}

// Whether `path` holds what the archive held for its file `name` (`expected`, its SHA-256); logs
// what differs.
bool holdsPackagedBytes(const QString& path, const std::string& name, const QByteArray& expected) {
  const DigestResult found = FileDigest().Sha256(path);
  // An empty expected digest never matches, so a file the archive did not list always fails the
  // check.
  if (!expected.isEmpty() && found.ok() && found.sha256 == hex(expected)) return true;
  LUMO_ERROR("unpacked %s is not what the package holds: sha256 %s (read error %d), package %s", name.c_str(),
             found.sha256.toStdString().c_str(), found.sysErrCode,
             expected.isEmpty() ? "has no such file" : hex(expected).toStdString().c_str());
  return false;
}

// zip_exe: the unpacked installer `infFile` names, sealed, holding what the checked archive held
// for it. No such file leaves `sealed` empty (nothing to start); a copy that cannot be made, or
// that differs, says why in `rejected`.
void sealInstaller(const QString& folder, const QString& infFile, const std::vector<ZipEntryDigest>& digests,
                   std::shared_ptr<platform::ISealedFile>& sealed, QString& installerFolder, QString& rejected) {
  QString why;
  const QString path = unpackedFile(folder, infFile, &why);
  // No such file: every output stays as it was, so startInstall later reports the missing file.
  if (path.isEmpty()) return;
  platform::SealResult copy = platform::current().fileSealer().seal(path.toStdString(), platform::SealUse::Start);
  if (!copy.file) {
    LUMO_ERROR("installer not sealed: %s", copy.reason.c_str());
    rejected = QStringLiteral("seal installer fail");
    return;
  }
  // The name relative to the same canonical root unpackedFile used. Example: a root of "/t/pkg"
  // and a path of "/t/pkg/sub/setup.exe" give "sub/setup.exe".
  const std::string name = path.mid(QDir(folder).canonicalPath().size() + 1).toStdString();
  // The copy is checked, not the unpacked file, so what gets started is exactly what was compared.
  if (!holdsPackagedBytes(QString::fromStdString(copy.file->path()), name, packageDigest(digests, name))) {
    rejected = QStringLiteral("check installer fail");
    return;
  }
  // Only a sealed, matching copy reaches the outputs.
  sealed = std::move(copy.file);
  installerFolder = QFileInfo(path).absolutePath();
}

DriverRows rowsFor(const GraphicsDeviceInfo& card, const DriverDownloadConfig& offered) {
  // The card's description with the offered driver's version, date and size; every page shows
  // these rows.
  return {QString::fromStdString(card.driverDesc), offered.version, offered.date, offered.size};
}

void addEvent(std::shared_ptr<EventTraceBaseTask> event) {
  EventTraceManager* telemetry = EventTraceManager::instance();
  // The second argument tells telemetry whether the caller is already on its own thread.
  telemetry->addTask(std::move(event), QThread::currentThread() == telemetry->thread());
}

}  // namespace

// The downloaded package's sealed copy and the digests taken of it.
struct DownloadAndInstallDriverWidget::SealedPackage {
  // Held from the digest check until the install ends, so that nothing can be put in the file's
  // place in between.
  std::shared_ptr<platform::ISealedFile> file;
  QString refusal;  // why no copy was made
  DigestResult digest;
};

struct DownloadAndInstallDriverWidget::UnzipOutcome {
  ZipResult result;
  std::vector<ZipEntryDigest> digests;
  // zip_exe: the installer as the archive holds it, sealed, and its folder.
  std::shared_ptr<platform::ISealedFile> installer;
  QString installerFolder;
  QString rejected;  // set when what was unpacked failed its check
};

struct DownloadAndInstallDriverWidget::InstallOutcome {
  // Left at 0 only when an install ran and exited with 0; the worker sets the code it means on
  // every other path.
  int exitCode = 0;
  bool packageChanged = false;  // an unpacked file no longer held what the package held
};

DownloadAndInstallDriverWidget::DownloadAndInstallDriverWidget(std::string vendorId, std::string deviceId,
                                                               DriverDownloadConfig offered, QWidget* parent)
    : QWidget(parent),
      vendorId_(std::move(vendorId)),
      deviceId_(std::move(deviceId)),
      offered_(std::move(offered)),
      stack_(new QStackedLayout(this)) {
  // Pages are created on first use, so the stack starts empty.
  stack_->setContentsMargins(0, 0, 0, 0);
}

DownloadAndInstallDriverWidget::~DownloadAndInstallDriverWidget() {
  // Nothing may keep the process waiting at its end: every worker is told to stop.
  if (digest_) digest_->Cancel();
  if (extractor_) extractor_->Cancel();
  if (stopInstallWait_) stopInstallWait_->store(true);
  workers_.waitAll();
}

// --- Pages and reports -----------------------------------------------------------

DriverFlowPage* DownloadAndInstallDriverWidget::preparePage(DriverFlowPage* page) {
  // The rows are set once, when a page is created. card_ is read in showDownloadTips, before any
  // page exists.
  page->setDriverRows(rowsFor(card_, offered_));
  stack_->addWidget(page);
  connect(page, &DriverFlowPage::contentChanged, this, [this, page] {
    // Only the page on show asks for a resize; hidden pages change silently.
    if (stack_->currentWidget() == page) Q_EMIT sizeUpdate();
  });
  return page;
}

void DownloadAndInstallDriverWidget::showPage(DriverFlowPage* page) {
  stack_->setCurrentWidget(page);
  Q_EMIT sizeUpdate();
}

int DownloadAndInstallDriverWidget::neededHeight() const {
  auto* page = qobject_cast<DriverFlowPage*>(stack_->currentWidget());
  // 0 while no page is shown.
  return page ? page->neededHeight() : 0;
}

void DownloadAndInstallDriverWidget::setState(std::int32_t state) { state_ = state; }

void DownloadAndInstallDriverWidget::reportState(int errCode, const QString& errMsg) {
  DownloadAndInstallDriverState::Fields fields;
  fields.state = static_cast<State>(state_);
  fields.errorCode = errCode;
  fields.errorMessage = errMsg.toStdString();
  fields.driver = gpuDescription(card_);
  fields.newDriver = newDriverDescription(offered_);
  // progress_ is the last value the download or unzip page reported, reset to 0 on each retry.
  fields.downloadProgress = progress_;
  auto event = std::make_shared<DownloadAndInstallDriverState>();
  event->fill(fields);
  addEvent(std::move(event));
}

void DownloadAndInstallDriverWidget::reportResult(bool success, int errCode, const QString& errMsg) {
  DownloadAndInstallDriverResult::Fields fields;
  fields.state = static_cast<State>(state_);
  fields.success = success;
  fields.errorCode = errCode;
  fields.errorMessage = errMsg.toStdString();
  fields.driver = gpuDescription(card_);
  // Empty until the install step has read the card again.
  fields.driverAfterUpgrade = gpuDescription(cardAfterUpgrade_);
  fields.newDriver = newDriverDescription(offered_);
  auto event = std::make_shared<DownloadAndInstallDriverResult>();
  event->fill(fields);
  addEvent(std::move(event));
}

// busy_ is set while a download, unzip or install runs, and cleared on each path that ends the
// flow or waits for the user.
bool DownloadAndInstallDriverWidget::canClose() const { return !busy_; }

void DownloadAndInstallDriverWidget::onWindowClosing() {
  // A finished install has nothing left to stop or report.
  if (state_ == value(State::InstallSuccess)) return;
  // Set before anything is stopped, so that every callback still in flight returns without moving
  // the flow on.
  closing_ = true;
  if (state_ == value(State::Download)) {
    if (driver_downloader_) {
      // Disconnected before stopping, so the stop does not come back as a download error and start
      // a retry.
      disconnect(driver_downloader_, nullptr, this, nullptr);
      driver_downloader_->StopDownload();
    }
    if (digest_) digest_->Cancel();
  } else if (state_ == value(State::Install)) {
    // The installer itself runs on: cutting a driver install short could leave the system broken.
    if (stopInstallWait_) stopInstallWait_->store(true);
  } else if (state_ == value(State::UnZipPackage)) {
    if (extractor_) extractor_->Cancel();
  }
  // Any state short of the three ends, including a shown error page, reports a "close window"
  // result; the ends have already reported one.
  if (!isFinal(state_)) reportResult(false, 0, QStringLiteral("close window"));
}

void DownloadAndInstallDriverWidget::setCloseBtnEnable(bool enable) {
  LUMO_INFO("setCloseBtnEnable enable:%d", enable ? 1 : 0);
  if (enable) {
    // Enabling is always passed on; disabling happens only when the setting asks for it, otherwise
    // the button is left alone.
    Q_EMIT closeButtonEnabled(true);
    return;
  }
  const bool disable = LumoDetectorSettings::instance().IsInstallDriverCloseBtnDisable();
  LUMO_INFO("disable_close_btn:%d", disable ? 1 : 0);
  if (disable) Q_EMIT closeButtonEnabled(false);
}

// --- Start ----------------------------------------------------------------------

void DownloadAndInstallDriverWidget::showDownloadTips() {
  // Retry counters and progress start from zero for each new flow.
  download_driver_count_ = 0;
  unzip_driver_count_ = 0;
  progress_ = 0;
  // A card that cannot be read is only logged; card_ keeps whatever it held before.
  if (!UpdateDriver::instance().getDeviceInfo(vendorId_, deviceId_, card_))
    LUMO_WARN("no card vendorID:%s deviceID:%s", vendorId_.c_str(), deviceId_.c_str());
  setState(value(State::ShowTip));
  // ShowTip is reported even when the switch skips the tip page.
  reportState();

  const LumoDetectorSettings& switches = LumoDetectorSettings::instance();
  const bool showTip = switches.GetUpdateDriverShowTipPageSwitch();
  LUMO_INFO("show_tip_page_switch:%d", showTip ? 1 : 0);
  if (!showTip) {
    showDownloadPage();
    return;
  }
  if (!tipPage_) {
    // Whether the cancel button is shown is decided once, when the page is made.
    tipPage_ = new DownloadTipWidget(switches.IsInstallDriverTipCancelBtnVisible(), this);
    preparePage(tipPage_);
    connect(tipPage_, &DownloadTipWidget::accepted, this, &DownloadAndInstallDriverWidget::showDownloadPage);
    // The cancel is reported before the close is asked for.
    connect(tipPage_, &DownloadTipWidget::cancelled, this, [this] {
      setState(value(State::ShowTipCancel));
      reportState();
      Q_EMIT closeRequested();
    });
  }
  showPage(tipPage_);
}

void DownloadAndInstallDriverWidget::showDownloadPage() {
  setState(value(State::Download));
  reportState();
  if (!downloadPage_) {
    downloadPage_ = new DownloadPageWidget(this);
    preparePage(downloadPage_);
    // A manual retry reports DownloadRetry, stops any download still running, and starts again in
    // the Download state.
    connect(downloadPage_, &DownloadPageWidget::retry, this, [this] {
      setState(value(State::DownloadRetry));
      reportState();
      if (driver_downloader_) {
        disconnect(driver_downloader_, nullptr, this, nullptr);
        driver_downloader_->StopDownload();
      }
      progress_ = 0;
      setState(value(State::Download));
      startDownload();
    });
  }
  downloadPage_->showDownloading();
  showPage(downloadPage_);
  // Called each time this page is shown, so a flow that returns here always starts a new download.
  startDownload();
}

// --- Download -------------------------------------------------------------------

void DownloadAndInstallDriverWidget::startDownload() {
  LUMO_INFO("begin download");
  busy_ = true;
  // Copies and digests from an earlier attempt are dropped, so nothing from that attempt can be
  // unpacked or installed.
  sealedPackage_.reset();
  sealedInstaller_.reset();
  installerFolder_.clear();
  unpacked_.clear();
  if (downloadPage_) {
    downloadPage_->showDownloading();
    showPage(downloadPage_);
  }
  // Nothing could show that the package is the one offered: it is never fetched, so never started.
  if (offered_.md5.isEmpty() && offered_.sha256.isEmpty()) {
    LUMO_ERROR("package digest unknown: the driver list gives no md5 or sha256 for %s",
               offered_.url.toStdString().c_str());
    failDownload(kDigestUnknown, QStringLiteral("package digest unknown"));
    return;
  }
  CleanCacheBeforeDownload();
}

void DownloadAndInstallDriverWidget::CleanCacheBeforeDownload() {
  LUMO_INFO("CleanCacheBeforeDownload");
  // Cache cleaning runs off the window's thread; its result is ignored and only the reply matters.
  workers_.run<bool>(
      this,
      [] {
        DriverCacheMgr().CleanCache();
        return true;
      },
      [this](bool) { OnCleanCacheFinish(); });
}

void DownloadAndInstallDriverWidget::OnCleanCacheFinish() {
  LUMO_INFO("OnCleanCacheFinish");
  // A close during the cleaning ends the flow here.
  if (closing_) return;
  DriverCacheMgr cache;
  const int space = cache.CheckDiskSpace();
  // Both bits are needed. Example: only the download bit set still shows the disk page, with the
  // system-disk line filled.
  if (space != (DriverCacheMgr::kDownloadSpaceEnough | DriverCacheMgr::kInstallSpaceEnough)) {
    LUMO_INFO("disk space not enough");
    // Cleared so that the window can close while the disk page waits for the user.
    busy_ = false;
    if (!diskPage_) {
      diskPage_ = new DiskSpaceTipWidget(this);
      preparePage(diskPage_);
      // A retry goes through startDownload again: cache cleaning, the disk check and the address
      // check all repeat.
      connect(diskPage_, &DiskSpaceTipWidget::retry, this, &DownloadAndInstallDriverWidget::onRetryAfterCleanCache);
      // A full recycle bin can take long to empty: off the window's thread.
      connect(diskPage_, &DiskSpaceTipWidget::cleanRecycleBin, this, [this] {
        // The recycle bin result is ignored; the page changes only when the user retries.
        workers_.run<bool>(
            this, [] { return platform::desktop().emptyRecycleBin(); }, [](bool) {});
      });
      connect(diskPage_, &DiskSpaceTipWidget::openCleanupTool, this, [] { platform::desktop().openDiskCleanup(); });
    }
    const LumoDetectorSettings& switches = LumoDetectorSettings::instance();
    diskPage_->setSpace(space, switches.GetInstallDriverNeedSpace(), switches.GetInstallDriverSystemDiskNeedSpace());
    showPage(diskPage_);
    return;
  }

  const QUrl url(offered_.url);
  // The driver list can come from a user-writable cache: its address meets the download rule before anything starts.
  if (!AddressRule::check(url, "package").isEmpty()) {
    failDownload(kAddressRefused, QStringLiteral("package address refused"));
    return;
  }
  // Created once and reused by every retry; each retry stops it and connects it again.
  if (!driver_downloader_) driver_downloader_ = new DriverDownloader(this);
  if (!driver_downloader_) {
    LUMO_ERROR("driver_downloader_ null ptr");
    return;
  }
  // connectDownloader disconnects first, so connecting on each attempt never doubles the slots.
  connectDownloader();

  const QString folder = LumoConfig::path::getTempDownloadDir();
  QDir().mkpath(folder);
  // A free name in the temporary download folder, so an earlier file is never overwritten.
  driverPath_ = freeFilePath(folder, packageFileName(url));
  // The download path is registered with the cache manager before any bytes arrive.
  cache.AddCachePathItem(driverPath_);
  driver_downloader_->SetDownloadInfo(offered_.url, driverPath_);
  LUMO_INFO("start download");
  setCloseBtnEnable(false);
  driver_downloader_->StartDownload();
}

void DownloadAndInstallDriverWidget::connectDownloader() {
  disconnect(driver_downloader_, nullptr, this, nullptr);
  connect(driver_downloader_, &DriverDownloader::downloadSuccess, this, &DownloadAndInstallDriverWidget::onDownloadFinish);
  connect(driver_downloader_, &DriverDownloader::downloadError, this, &DownloadAndInstallDriverWidget::onDownloadError);
  connect(driver_downloader_, &DriverDownloader::downloadProgress, this, [this](qint64 received, qint64 total) {
    // Progress comes only through the download page, which computes the percent kept in progress_.
    if (!downloadPage_) return;
    downloadPage_->setProgress(received, total);
    progress_ = downloadPage_->progress();
  });
}

void DownloadAndInstallDriverWidget::onRetryAfterCleanCache() {
  LUMO_INFO("enter");
  startDownload();
}

void DownloadAndInstallDriverWidget::onDownloadError(int errCode, const QString& errMsg) {
  // A close during the download takes no retry.
  if (closing_) return;
  const int maxTries = LumoDetectorSettings::instance().GetDownloadDriverRetryCount();
  LUMO_INFO("download error download_driver_count_:%d max_try_count:%d", download_driver_count_, maxTries);
  // Example with a limit of 3: errors at counts 0, 1 and 2 retry, and the fourth error fails, so
  // there are four attempts in all.
  if (download_driver_count_ >= maxTries) {
    failDownload(errCode, errMsg);
    return;
  }
  smallRetryDownload();
}

void DownloadAndInstallDriverWidget::failDownload(int errCode, const QString& errMsg) {
  busy_ = false;
  setState(value(State::DownloadError));
  setCloseBtnEnable(true);
  reportState(errCode, errMsg);
  // Without a download page, the state is still reported but nothing is shown.
  if (!downloadPage_) return;
  downloadPage_->showFailed();
  showPage(downloadPage_);
}

void DownloadAndInstallDriverWidget::smallRetryDownload() {
  LUMO_INFO("enter smallRetryDownload retry count:%d", download_driver_count_);
  setState(value(State::DownloadErrorSmallRetry));
  reportState();
  // The old transfer is detached and stopped before startDownload starts another.
  if (driver_downloader_) {
    disconnect(driver_downloader_, nullptr, this, nullptr);
    driver_downloader_->StopDownload();
  }
  ++download_driver_count_;
  progress_ = 0;
  setState(value(State::Download));
  // Each small retry runs the whole chain again: cache cleaning, the disk and address checks,
  // download and digest.
  startDownload();
}

void DownloadAndInstallDriverWidget::onDownloadFinish() {
  LUMO_INFO("download finish");
  if (closing_) return;
  // The digests are taken of a sealed copy, and only that copy is unpacked or started: a file
  // another process puts in the download's place after the check never runs.
  LUMO_INFO("get file md5");
  // Kept in a member so that a close or the destructor can cancel the computation; the worker
  // holds its own reference.
  digest_ = std::make_shared<FileDigest>();
  const std::string path = driverPath_.toStdString();
  // A zip copy is only read for unpacking; an exe copy is sealed for starting.
  const platform::SealUse use = packageIsZip() ? platform::SealUse::Read : platform::SealUse::Start;
  // md5 is always computed; sha256 only when the list gives one to compare with.
  const unsigned algorithms = FileDigest::kMd5 | (offered_.sha256.isEmpty() ? 0u : FileDigest::kSha256);
  workers_.run<SealedPackage>(
      this,
      [digest = digest_, path, use, algorithms] {
        SealedPackage package;
        // Runs on a worker: the seal and the digest both read the whole download.
        platform::SealResult sealed = platform::current().fileSealer().seal(path, use);
        if (!sealed.file) {
          package.refusal = QString::fromStdString(sealed.reason);
          return package;
        }
        package.file = std::move(sealed.file);
        package.digest = digest->Compute(QString::fromStdString(package.file->path()), algorithms);
        return package;
      },
      [this](SealedPackage package) {
        // Cleared first, so that no later cancel reaches a finished computation.
        digest_.reset();
        // After a close, the sealed copy in this reply is dropped with it.
        if (closing_) return;
        if (!package.file) {
          LUMO_ERROR("package not sealed: %s", package.refusal.toStdString().c_str());
          rejectPackage(QStringLiteral("seal package fail"));
          return;
        }
        const DigestResult& result = package.digest;
        if (!result.ok()) {
          // A package that cannot be read whole is not a verified one.
          LUMO_ERROR("get file md5 fail status:%d err:%d", static_cast<int>(result.status), result.sysErrCode);
          rejectPackage(QStringLiteral("check md5 fail"));
          return;
        }
        LUMO_INFO("get file md5 : %s", result.hex.toStdString().c_str());
        if (!result.sha256.isEmpty()) LUMO_INFO("get file sha256 : %s", result.sha256.toStdString().c_str());
        // Kept only after a full read; the checks in OnComputeMd5Finish decide whether it goes on.
        sealedPackage_ = std::move(package.file);
        OnComputeMd5Finish(result);
      });
}

void DownloadAndInstallDriverWidget::OnComputeMd5Finish(const DigestResult& digest) {
  // Verified: at least one digest is known and every known one matches. The md5 is compared
  // byte for byte with the lower-case digest, as the list has always been read; the sha256 in
  // either case. "download_driver_need_check_md5" on asks for the md5 even when the list has none.
  const bool md5Known = !offered_.md5.isEmpty();
  const bool sha256Known = !offered_.sha256.isEmpty();
  const bool md5Checked = md5Known || LumoDetectorSettings::instance().NeedCheckDriverMd5();
  // Example: with no md5 in the list but the setting on, a computed md5 can never equal the empty
  // one, so the package fails with "check md5 fail".
  const bool md5Matches = !md5Checked || digest.hex.toUtf8() == offered_.md5.toUtf8();
  const bool sha256Matches = !sha256Known || digest.sha256.compare(offered_.sha256, Qt::CaseInsensitive) == 0;
  // Example: md5 matches but sha256 differs, so the reason is "check sha256 fail".
  const bool verified = (md5Known || sha256Known) && md5Matches && sha256Matches;
  LUMO_INFO("download_success : %d", verified ? 1 : 0);
  if (!verified) {
    if (!md5Matches)
      LUMO_ERROR("md5 differs: offered \"%s\", package %s", offered_.md5.toStdString().c_str(),
                 digest.hex.toStdString().c_str());
    if (!sha256Matches)
      LUMO_ERROR("sha256 differs: offered \"%s\", package %s", offered_.sha256.toStdString().c_str(),
                 digest.sha256.toStdString().c_str());
    rejectPackage(md5Matches && sha256Matches ? QStringLiteral("package digest unknown")
                  : md5Matches                ? QStringLiteral("check sha256 fail")
                                              : QStringLiteral("check md5 fail"));
    return;
  }
  setState(value(State::DownloadSuccess));
  // Set to 100 only once the package is verified.
  progress_ = 100;
  reportState();
  if (downloadPage_) downloadPage_->showSucceeded();
  // Both zip types unzip first; every other type installs the checked copy straight away.
  if (packageIsZip()) startUnzip();
  else startInstall();
}

void DownloadAndInstallDriverWidget::rejectPackage(const QString& errMsg) {
  LUMO_INFO("delete old file");
  // Everything checked so far is dropped, so a retry starts with nothing to trust.
  sealedPackage_.reset();
  sealedInstaller_.reset();
  installerFolder_.clear();
  unpacked_.clear();
  if (driver_downloader_) driver_downloader_->RemoveDownload();
  // A rejected package counts as a download error, so it uses up the same retry budget as a failed
  // transfer.
  onDownloadError(kDigestMismatch, errMsg);
}

bool DownloadAndInstallDriverWidget::packageIsZip() const {
  // The plain zip holds an INF; the zip_exe also holds an installer to seal.
  return offered_.packageType == kPackageZip || offered_.packageType == kPackageZipExe;
}

// --- Unzip ----------------------------------------------------------------------

void DownloadAndInstallDriverWidget::startUnzip() {
  busy_ = true;
  setState(value(State::UnZipPackage));
  reportState();
  if (!unzipPage_) {
    unzipPage_ = new UnzipPageWidget(this);
    preparePage(unzipPage_);
    // A manual unzip retry restarts from the same sealed copy without a new download, and does not
    // count against the limit.
    connect(unzipPage_, &UnzipPageWidget::retry, this, [this] {
      setState(value(State::UnZipRetry));
      reportState();
      progress_ = 0;
      startUnzip();
    });
  }
  unzipPage_->showUnzipping();
  showPage(unzipPage_);

  const QFileInfo package(driverPath_);
  // Beside the package, named after it without its last extension: "setup.zip" gives "setup", or
  // "setup_0" when "setup" is taken.
  unzipDir_ = freeFolderPath(package.absolutePath(), package.completeBaseName());
  DriverCacheMgr().AddCachePathItem(unzipDir_);
  // Held so that a close or the destructor can cancel the unzip.
  extractor_ = std::make_shared<ZipExtractor>();
  // Unpacked from the copy whose digest was checked, never from the download's name.
  std::shared_ptr<platform::ISealedFile> sealed = sealedPackage_;
  const QString folder = unzipDir_;
  const bool findInstaller = offered_.packageType == kPackageZipExe;
  const QString infFile = offered_.infFile;
  workers_.run<UnzipOutcome>(
      this,
      [this, extractor = extractor_, sealed, folder, findInstaller, infFile]() mutable {
        UnzipOutcome outcome;
        // A missing copy takes the normal open-failure path, with ENOENT, and so the normal unzip
        // retry.
        outcome.result = sealed ? extractor->OpenZip(QString::fromStdString(sealed->path()))
                                 : ZipResult{ZipStep::kOpen, kZipOpen, ENOENT, {}};
        // Each step runs only when the step before succeeded; the first failure is kept in the
        // result.
        if (outcome.result.ok()) outcome.result = extractor->SetUnzipBaseDir(folder);
        if (outcome.result.ok()) outcome.result = extractor->ReadItems();
        if (outcome.result.ok()) {
          outcome.result = extractor->UnzipAll([this](const ZipProgress& done) {
            // By bytes when the total is known, otherwise by entries, otherwise 0. Example: 50 of
            // 200 MB gives 25.
            const int percent =
                done.bytesTotal ? static_cast<int>(done.bytesDone * 100 / done.bytesTotal)
                                : (done.entriesTotal ? static_cast<int>(done.entriesDone * 100 / done.entriesTotal) : 0);
            // The callback runs on the worker; the queued call moves the page update onto this
            // widget's thread.
            QMetaObject::invokeMethod(
                this, [this, percent] {
                  if (unzipPage_) unzipPage_->setProgress(percent);
                  // Held below 100 until the unzip has succeeded.
                  progress_ = std::clamp(percent, 0, 99);
                },
                Qt::QueuedConnection);
          });
        }
        extractor->Close();
        // The worker's reference goes before the installer is sealed; sealedPackage_ still holds
        // the package copy.
        sealed.reset();
        if (outcome.result.ok()) {
          // The digests recorded while unpacking are the reference for every later check of the
          // unpacked files.
          outcome.digests = extractor->entryDigests();
          if (findInstaller)
            sealInstaller(folder, infFile, outcome.digests, outcome.installer, outcome.installerFolder,
                          outcome.rejected);
        }
        return outcome;
      },
      [this](UnzipOutcome outcome) { onUnzipFinished(outcome); });
}

void DownloadAndInstallDriverWidget::onUnzipFinished(const UnzipOutcome& outcome) {
  // Cleared first, so that no later cancel reaches a finished extractor.
  extractor_.reset();
  if (closing_) return;
  const ZipResult& result = outcome.result;
  // A rejected installer is treated as a bad package, going back to the download retries and not
  // to the unzip retries.
  if (!outcome.rejected.isEmpty()) {
    CleanUnzipFold();
    rejectPackage(outcome.rejected);
    return;
  }
  if (result.ok()) {
    unpacked_ = outcome.digests;
    sealedInstaller_ = outcome.installer;
    installerFolder_ = outcome.installerFolder;
    progress_ = 100;
    // Safe to use here: startUnzip created the page before the worker started.
    unzipPage_->showSucceeded();
    startInstall();
    return;
  }
  switch (result.step) {
    case ZipStep::kOpen:
      LUMO_ERROR("OpenZip error sys_err_code : %d", result.sysErrCode);
      break;
    case ZipStep::kSetBaseDir:
      LUMO_ERROR("SetUnzipBaseDir error sys_err_code : %d", result.sysErrCode);
      break;
    case ZipStep::kGetItem:
      LUMO_ERROR("GetZipItem error sys_err_code : %d", result.sysErrCode);
      if (!result.itemName.isEmpty()) LUMO_ERROR("%s", result.itemName.toStdString().c_str());
      break;
    case ZipStep::kUnzipItem:
    case ZipStep::kNone:
      if (!result.itemName.isEmpty()) LUMO_ERROR("%s", result.itemName.toStdString().c_str());
      LUMO_ERROR("UnzipItem error code:%d sys_err_code : %d", result.code, result.sysErrCode);
      break;
  }
  LUMO_INFO("Unzip fail, clean unzip dir");
  // Removing the folder frees the same name for the next startUnzip.
  CleanUnzipFold();

  const int maxTries = LumoDetectorSettings::instance().GetUnzipDriverRetryCount();
  LUMO_INFO("unzip error unzip_driver_count_:%d max_try_count:%d", unzip_driver_count_, maxTries);
  // The same arithmetic as the download: a limit of 2 gives three unzip attempts in all.
  if (unzip_driver_count_ < maxTries) {
    setState(value(State::UnZipPackageErrorSmallRetry));
    reportState(result.code, QStringLiteral("uzip error %1").arg(result.code));
    ++unzip_driver_count_;
    progress_ = 0;
    startUnzip();
    return;
  }
  busy_ = false;
  setState(value(State::UnZipPackageError));
  setCloseBtnEnable(true);
  reportState(result.code, QStringLiteral("uzip error %1").arg(result.code));
  unzipPage_->showFailed();
  showPage(unzipPage_);
}

void DownloadAndInstallDriverWidget::CleanUnzipFold() {
  LUMO_INFO("CleanUnzipFold");
  // Only an existing folder is removed; an empty path or a plain file is left alone.
  if (!unzipDir_.isEmpty() && QFileInfo(unzipDir_).isDir()) DriverCacheMgr().RemovePath_(unzipDir_);
}

// --- Install --------------------------------------------------------------------

void DownloadAndInstallDriverWidget::startInstall() {
  busy_ = true;
  setState(value(State::Install));
  reportState();
  if (!installPage_) {
    installPage_ = new DriverInstallWidget(this);
    preparePage(installPage_);
    // The install page's buttons go straight to the window's own signals.
    connect(installPage_, &DriverInstallWidget::confirm, this, &DownloadAndInstallDriverWidget::closeRequested);
    connect(installPage_, &DriverInstallWidget::startHost, this, &DownloadAndInstallDriverWidget::startHostRequested);
  }
  installPage_->showInstalling();
  showPage(installPage_);

  if (driverPath_.isEmpty()) {
    LUMO_ERROR("driver_path_ is empty");
    // Ends through the same path as a process that could not be created.
    onInstallFinish(kCreateProcessFailed);
    return;
  }
  // An installer starts from its checked copy, in the folder that holds its files; an INF is read
  // by the host's helper from the unpacked folder.
  const std::int32_t packageType = offered_.packageType;
  std::shared_ptr<platform::ISealedFile> sealed;
  QString folder;
  QString installer;
  QString why;
  // kPackageZip and any other type take the last branch, which reads an INF from the unzip folder.
  if (packageType == kPackageExe) {
    sealed = sealedPackage_;
    folder = QFileInfo(driverPath_).absolutePath();
    why = QStringLiteral("no checked package");
  } else if (packageType == kPackageZipExe) {
    sealed = sealedInstaller_;
    folder = installerFolder_;
    // For zip_exe, an empty sealedInstaller_ means sealInstaller found no such file in the
    // package.
    why = QStringLiteral("no file %1 in the package").arg(offered_.infFile);
  } else {
    installer = unpackedFile(unzipDir_, offered_.infFile, &why);
    folder = unzipDir_;
  }
  // A sealed copy replaces the path, so the copy that was checked is what gets started.
  if (sealed) installer = QString::fromStdString(sealed->path());
  if (installer.isEmpty()) {
    LUMO_ERROR("%s", why.toStdString().c_str());
    onInstallFinish(kCreateProcessFailed);
    return;
  }
  const std::string instanceId = card_.instanceId;
  const std::vector<ZipEntryDigest> unpacked = unpacked_;
  // A new flag for each install; a close or the destructor sets it to end the waiting.
  stopInstallWait_ = std::make_shared<std::atomic<bool>>(false);
  workers_.run<InstallOutcome>(
      this,
      [packageType, sealed, installer, folder, instanceId, unpacked, stop = stopInstallWait_]() mutable {
        InstallOutcome outcome;
        // Closed before it began: no elevation question after the window has gone.
        outcome.exitCode = kStillActive;
        // Example: a close before the worker starts returns at once with 259, and onInstallFinish
        // then stops at closing_.
        if (stop->load()) return outcome;
        UpdateDriver& driver = UpdateDriver::instance();
        std::unique_ptr<platform::IChildProcess> process;
        if (packageType == kPackageZip) {
          // The helper reads the INF and the files beside it from the folder, which cannot be
          // sealed copies: each is checked against the package as late as can be. The system
          // checks the driver catalogue's signature when it installs from the INF; a change in
          // the moment between this check and the helper's read is left to that.
          for (const ZipEntryDigest& entry : unpacked) {
            // The stop flag is read between files, so a close during a long check ends it at the
            // next file.
            if (stop->load()) return outcome;
            const QString path = QDir(folder).filePath(QString::fromStdString(entry.name));
            // Each file is hashed again just before the helper reads it; one difference ends the
            // install before any process starts.
            if (!holdsPackagedBytes(path, entry.name, entry.sha256)) {
              outcome.packageChanged = true;
              return outcome;
            }
          }
          const std::string hardwareId = UpdateDriver::hardwareIdOf(instanceId);
          LUMO_INFO("hardwareID:%s inf:%s", hardwareId.c_str(), installer.toStdString().c_str());
          process = driver.CreateUpdateZipDriverProcess(instanceId, installer.toStdString(), hardwareId);
        } else {
          process = driver.CreateUpdateDriverProcess(installer.toStdString(), folder.toStdString());
        }
        if (!process) {
          LUMO_ERROR("create process fail err:%d", kCreateProcessFailed);
          outcome.exitCode = kCreateProcessFailed;
          return outcome;
        }
        LUMO_INFO("create process success");
        // Waited for in slices, so a closing window is not held up by an installer that runs on.
        platform::IChildProcess::Wait waited = platform::IChildProcess::Wait::TimedOut;
        // The loop ends on an exit or a failure, a stop, or after 9000 slices. A timeout leaves
        // waited at TimedOut and the code at 259.
        for (int waitedMs = 0; waitedMs < kInstallWaitMs && !stop->load(); waitedMs += kInstallWaitSliceMs) {
          waited = process->wait(kInstallWaitSliceMs);
          if (waited != platform::IChildProcess::Wait::TimedOut) break;
        }
        // Held until now: an elevation tool opens the copy only once the user has answered it.
        sealed.reset();
        if (waited == platform::IChildProcess::Wait::Exited) outcome.exitCode = static_cast<int>(process->exitCode());
        else if (waited == platform::IChildProcess::Wait::Failed) LUMO_ERROR("err:%d", kStillActive);
        LUMO_INFO("install process exit");
        return outcome;
      },
      [this](InstallOutcome outcome) {
        if (!outcome.packageChanged) {
          onInstallFinish(outcome.exitCode);
          return;
        }
        // A changed unpacked file skips onInstallFinish, so this reply clears the stop flag
        // itself.
        stopInstallWait_.reset();
        if (closing_) return;
        CleanUnzipFold();
        // The next download retry fetches and checks a fresh package.
        rejectPackage(QStringLiteral("check unpacked file fail"));
      });
}

void DownloadAndInstallDriverWidget::onInstallFinish(int exitCode) {
  stopInstallWait_.reset();
  // The copies are released only now that the installer has ended or was never started.
  sealedPackage_.reset();
  sealedInstaller_.reset();
  LUMO_INFO("install finish process_exit_code:%d", exitCode);
  // Enabled before the closing_ check, so the close button comes back on every path.
  setCloseBtnEnable(true);
  if (closing_) return;
  if (exitCode == kCreateProcessFailed) {
    // Only this code maps to the NotStarted outcome; every other code goes on to the version
    // check.
    finishFlow(value(State::StartProcessFail), false, exitCode, QStringLiteral("create process fail"));
    return;
  }
  UpdateDriver& driver = UpdateDriver::instance();
  driver.refreshGraphicsCardInfo();
  // The card is read again after the refresh; a card that cannot be found counts as a failed
  // install.
  if (!driver.getDeviceInfo(vendorId_, deviceId_, cardAfterUpgrade_)) {
    finishFlow(value(State::InstallError), false, exitCode, QStringLiteral("get new device info fail"));
    return;
  }
  LUMO_INFO("refresh device info new_driverVersion:%s old_driverVersion:%s ", cardAfterUpgrade_.driverVersion.c_str(),
            card_.driverVersion.c_str());
  // An old version never read is no proof of a new one.
  if (card_.driverVersion.empty() || cardAfterUpgrade_.driverVersion == card_.driverVersion) {
    finishFlow(value(State::InstallError), false, exitCode, QStringLiteral("install fail"));
    return;
  }
  DetectorManager* manager = LumoDetectorCore::instance()->getDetectorManager();
  // UniqueConnection keeps a repeated install from connecting twice; the handler disconnects once
  // it runs.
  connect(manager, &DetectorManager::checkAfterUpgradeDriverFinished, this,
          &DownloadAndInstallDriverWidget::onCheckAfterUpgradeDriverFinished, Qt::UniqueConnection);
  manager->CheckAfterUpgradeDriver(QString::fromStdString(vendorId_), QString::fromStdString(deviceId_));
}

void DownloadAndInstallDriverWidget::onCheckAfterUpgradeDriverFinished() {
  LUMO_INFO("onCheckAfterUpgradeDriverFinished enter");
  DetectorManager* manager = LumoDetectorCore::instance()->getDetectorManager();
  // Disconnected first, so a later finished check from the manager does not reach this flow again.
  disconnect(manager, &DetectorManager::checkAfterUpgradeDriverFinished, this,
             &DownloadAndInstallDriverWidget::onCheckAfterUpgradeDriverFinished);
  // The window's close already reported how the flow ended.
  if (closing_) return;
  // The result file is written before success is reported, so it reflects the check after the
  // upgrade.
  writeResultFile(LumoDetectorSettings::instance().GetEnvDetectFilePath(), manager->getAllDetectors());
  finishFlow(value(State::InstallSuccess), true, 0, {});
}

void DownloadAndInstallDriverWidget::finishFlow(std::int32_t finalState, bool success, int errCode,
                                                const QString& errMsg) {
  busy_ = false;
  setState(finalState);
  // The state is reported before the result, for each end of the flow.
  reportState(errCode, errMsg);
  reportResult(success, errCode, errMsg);
  DriverInstallWidget::Outcome outcome = DriverInstallWidget::Outcome::Failed;
  // Failures other than a process that never started show Failed. A success shows Installed when
  // the check was started by the user, and InstalledRestartHost otherwise.
  if (finalState == value(State::StartProcessFail)) outcome = DriverInstallWidget::Outcome::NotStarted;
  else if (success)
    outcome = LumoDetectorCore::instance()->isByUser() ? DriverInstallWidget::Outcome::Installed
                                                       : DriverInstallWidget::Outcome::InstalledRestartHost;
  // installPage_ exists on every path here, since only the install step ends the flow.
  installPage_->showOutcome(outcome);
  showPage(installPage_);
}
