#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "system_wrappers/RedirectStep.h"

class QNetworkReply;
class QNetworkRequest;
class QThread;
class QThreadPool;

// Codes of loadErrorWithErrorInfo; the text says which of the loader's
// messages applies, with details after it.
enum FileLoaderError : int {
  kLoadErrorFetch = 1,      // transport failure or an HTTP status other than 200 (206 when a range was asked)
  kLoadErrorTimeout = 2,    // the whole fetch did not end within its time-out
  kLoadErrorAborted = 3,    // abort() or the loader's destruction
  kLoadErrorFileOpen = 4,   // the temporary file beside the target could not be made
  kLoadErrorWrite = 5,      // writing the body, or replacing the target, failed
  kLoadErrorDataSize = 6,   // the body's length differs from the announced one
  kLoadErrorBusy = 7,       // start() while a fetch runs
  kLoadErrorTooLarge = 8,   // the body is announced or arrives larger than setMaxSize() allows
};

// Adds the certificates of the build's extra authority file (a test build's
// LUMO_EXTRA_CA_FILE; a release build has none) to the default TLS
// configuration's authorities, on top of the system's; each loader calls it
// before its download (a file is read once). Verification itself stays on.
void addExtraTrustedCertificates();

// The pool of the loaders' short disk jobs (threads named "GlobalPoolThread");
// they queue as usual. Fetches do not use it: each has a thread of its own, so
// none ever queues behind a download of many minutes.
QThreadPool* fileLoaderPool();

// Runs `job` on fileLoaderPool(). What the caller wrote before the call is
// visible to the job through a lock the thread sanitizer sees, not only
// through the pool's own locking, which it cannot see.
void startOnFileLoaderPool(std::function<void()> job);

// A GET of `url` with `params` as headers, identity encoding (so Content-Length
// is what reaches the disk) and redirects left to the caller.
QNetworkRequest loaderRequest(const QUrl& url, const QMap<QString, QString>& params);

// One HTTP(S) fetch of a URL into a file, on a thread of its own (named
// "GlobalPoolThread"); the signals come on the loader's thread. The body streams to
// a temporary file beside the target, which replaces the target only when the
// whole body arrived, so a failed or cut fetch never leaves a partial file
// under the target's name.
class FileLoader : public QObject {
  Q_OBJECT

 public:
  explicit FileLoader(QObject* parent = nullptr);
  ~FileLoader() override;  // aborts a running fetch and waits for its worker

  void setUrl(const QString& url);
  void setFilePath(const QString& path);
  // Largest body accepted, in bytes; 0: no bound. A larger one fails with
  // kLoadErrorTooLarge and nothing is written under the target's name.
  void setMaxSize(qint64 bytes);
  // Starts the fetch; request headers from `params`; the whole fetch must end
  // within timeoutMs (0 or less: the default of DownloadTimeout.h). Only a 200 is taken as the file, or a 206 when `params`
  // hold a Range. One fetch at a time: a start while one runs is refused
  // with loadErrorWithErrorInfo.
  void start(const QMap<QString, QString>& params, int timeoutMs);
  // Ends a running fetch; it reports loadErrorWithErrorInfo.
  void abort();
  bool isRunning() const;

 Q_SIGNALS:
  void loadFinish();
  void loadError();
  void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
  void loadErrorWithErrorInfo(int errCode, QString errMsg);

 public:
  struct Fetch;  // one transfer's state, shared with its worker

 private Q_SLOTS:
  // Woken by the worker, with no data in the call: takes the progress and
  // the outcome the worker left in the shared state.
  void onWorkerNews();

 private:
  void onFetchResourceFinish();
  void onFetchResourceError(int errCode, const QString& errMsg);
  void onFetchResourceProgress(qint64 bytesReceived, qint64 bytesTotal);

  QString url_;
  QString filePath_;
  qint64 maxSize_ = 0;
  std::shared_ptr<Fetch> fetch_;  // the running transfer, null when idle
  std::unique_ptr<QThread> worker_;  // the transfer's thread, until it has ended
};
