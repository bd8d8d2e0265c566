/*
 * Runs one driver package download through either FileLoader or FileLoaderEx, chosen on each
 * StartDownload by the IsUseFileLoaderEx setting. The chosen loader's finish, error and progress
 * are re-emitted as this object's own signals. SetDownloadInfo and SetRequestParams must come
 * before StartDownload. Each loader is created on first use and kept until the destructor deletes
 * it.
 */
#include "drivercheck/DriverDownloader.h"

#include <QFile>
#include <QFileInfo>

#include "drivercheck/DownloadTimeout.h"
#include "drivercheck/FileLoader.h"
#include "drivercheck/FileLoaderEx.h"
#include "settings/LumoDetectorSettings.h"
#include "system_wrappers/TraceLog.h"

DriverDownloader::DriverDownloader(QObject* parent) : QObject(parent) {}

DriverDownloader::~DriverDownloader() {
  // The loaders wait for or end their transfers in their own destructors.
  delete file_loader_;
  delete file_loader_ex_;
}

void DriverDownloader::SetDownloadInfo(const QString& url, const QString& filePath) {
  url_ = url;
  file_path_ = filePath;
  LUMO_INFO("SetDownloadInfo url : %s file_path : %s", qUtf8Printable(url), qUtf8Printable(filePath));
}

void DriverDownloader::StartDownload() {
  // With an empty url or path nothing starts and no signal is emitted; the call only logs.
  if (url_.isEmpty()) {
    LUMO_ERROR("url_ is null");
    return;
  }
  if (file_path_.isEmpty()) {
    LUMO_ERROR("file_path_ is null");
    return;
  }
  if (!LumoDetectorSettings::instance().IsUseFileLoaderEx()) startWithFileLoader();
  else startWithFileLoaderEx();
}

void DriverDownloader::startWithFileLoader() {
  // The loader and its three connections are made once; later starts reuse it with the current
  // url, path and params.
  if (!file_loader_) {
    file_loader_ = new FileLoader();
    connect(file_loader_, &FileLoader::loadFinish, this, &DriverDownloader::OnDownloadFinish);
    connect(file_loader_, &FileLoader::downloadProgress, this, &DriverDownloader::OnDownloadProgress);
    connect(file_loader_, &FileLoader::loadErrorWithErrorInfo, this, &DriverDownloader::OnDownloadError);
  }
  file_loader_->setUrl(url_);
  file_loader_->setFilePath(file_path_);
  file_loader_->start(params_, timeoutMs());
}

void DriverDownloader::startWithFileLoaderEx() {
  if (!file_loader_ex_) {
    file_loader_ex_ = new FileLoaderEx();
    connect(file_loader_ex_, &FileLoaderEx::downloadSuccess, this, &DriverDownloader::OnDownloadFinish);
    connect(file_loader_ex_, &FileLoaderEx::downloadError, this, &DriverDownloader::OnDownloadError);
    // FileLoaderEx reports unsigned counts, which are cast to the signed types of
    // downloadProgress.
    connect(file_loader_ex_, &FileLoaderEx::downloadProgress, this, [this](quint64 received, quint64 total) {
      OnDownloadProgress(static_cast<qint64>(received), static_cast<qint64>(total));
    });
  }
  // Init runs on every start; any status other than kExOk goes out through downloadError as the
  // code, and no download begins.
  const int init = file_loader_ex_->Init();
  LUMO_INFO("Init status : %d", init);
  if (init != kExOk) {
    LUMO_ERROR("Init error status : %d", init);
    Q_EMIT downloadError(init, QStringLiteral("StartDownload fail"));
    return;
  }
  file_loader_ex_->SetResourceUrl(url_);
  LUMO_INFO("SetResourceUrl url : %s", qUtf8Printable(url_));
  file_loader_ex_->SetFilePath(file_path_);
  LUMO_INFO("SetFilePath path : %s", qUtf8Printable(file_path_));
  if (QFileInfo::exists(file_path_)) LUMO_INFO("file exist path : %s", qUtf8Printable(file_path_));
  file_loader_ex_->SetParams(params_);
  file_loader_ex_->SetTimeoutMs(timeoutMs());

  LUMO_INFO("StartDownload url : %s path : %s", qUtf8Printable(url_), qUtf8Printable(file_path_));
  const int status = file_loader_ex_->StartDownload();
  // kExBadParam gets its own message; every other non-kExOk status shares the generic one.
  if (status == kExBadParam) {
    LUMO_ERROR("CreateParam fail");
    Q_EMIT downloadError(status, QStringLiteral("CreateParam fail"));
    return;
  }
  if (status != kExOk) {
    LUMO_ERROR("StartDownload fail");
    LUMO_ERROR("StartDownload error status : %d", status);
    Q_EMIT downloadError(status, QStringLiteral("StartDownload fail"));
    return;
  }
  LUMO_INFO("StartDownload m_download_id : %llu", static_cast<unsigned long long>(file_loader_ex_->downloadId()));
}

// The setting is read on each call, so a changed time-out takes effect at the next start.
int DriverDownloader::timeoutMs() {
  const int ms = downloadTimeoutMs(LumoDetectorSettings::instance().GetDriverDownloadTimeoutSecond());
  LUMO_INFO("download timeout ms : %d", ms);
  return ms;
}

void DriverDownloader::StopDownload() {
  if (file_loader_) file_loader_->abort();
}

// FileLoaderEx is asked to delete its download before the target file is removed; a failed removal
// of an existing file is only logged.
void DriverDownloader::RemoveDownload() {
  if (file_loader_ex_) file_loader_ex_->DeleteDownload();
  if (QFileInfo::exists(file_path_) && !QFile::remove(file_path_))
    LUMO_WARN("remove %s failed", qUtf8Printable(file_path_));
}

// FileLoader's loadFinish and FileLoaderEx's downloadSuccess both arrive here and are forwarded
// unchanged.
void DriverDownloader::OnDownloadFinish() { Q_EMIT downloadSuccess(); }

void DriverDownloader::OnDownloadError(int errCode, const QString& errMsg) { Q_EMIT downloadError(errCode, errMsg); }

void DriverDownloader::OnDownloadProgress(qint64 bytesReceived, qint64 bytesTotal) {
  Q_EMIT downloadProgress(bytesReceived, bytesTotal);
}
