#pragma once

#include <QMap>
#include <QObject>
#include <QString>

class FileLoader;
class FileLoaderEx;

// One driver package download for the download-and-install flow. Delegates to
// the one-fetch FileLoader or the resumable FileLoaderEx, as the remote switch
// "download_driver_use_fileloader_EX" says at start, and forwards their
// outcome. Lives on the UI thread; one download at a time.
class DriverDownloader : public QObject {
  Q_OBJECT

 public:
  explicit DriverDownloader(QObject* parent = nullptr);
  ~DriverDownloader() override;

  void SetDownloadInfo(const QString& url, const QString& filePath);
  void SetRequestParams(const QMap<QString, QString>& params) { params_ = params; }
  void StartDownload();
  // Aborts a FileLoader fetch; a FileLoaderEx download keeps running, as the flow expects.
  void StopDownload();
  // Deletes the target file, and with FileLoaderEx its partial download too.
  void RemoveDownload();

 Q_SIGNALS:
  void downloadSuccess();
  void downloadError(int errCode, QString errMsg);
  void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

 private Q_SLOTS:
  void OnDownloadFinish();
  void OnDownloadError(int errCode, const QString& errMsg);
  void OnDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);

 private:
  void startWithFileLoader();
  void startWithFileLoaderEx();
  // The remote switch's time-out, for either loader.
  static int timeoutMs();

  QString url_;
  QString file_path_;
  QMap<QString, QString> params_;
  FileLoader* file_loader_ = nullptr;
  FileLoaderEx* file_loader_ex_ = nullptr;
};
