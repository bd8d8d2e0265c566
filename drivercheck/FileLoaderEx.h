#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// Status answers of FileLoaderEx's calls, and the codes of its downloadError.
enum FileLoaderExStatus : int {
  kExOk = 0,
  kExNotInitialised = 1,
  kExBadParam = 2,      // no usable URL or path
  kExBusy = 3,          // a download runs already
  kExNoDownload = 4,    // nothing to cancel, suspend or delete
  kExFileError = 5,     // the partial file, its record or the target could not be written
  kExNetworkError = 6,  // transport failure
  kExHttpError = 7,     // an answer other than 200/206 (or 416 twice)
  kExTimeout = 8,
  kExSizeError = 9,     // the body ended short of the announced length
  kExCancelled = 10,
};

// Resumable download of one URL into one file. The body goes to "<target>.part"
// beside the target; "<target>.part.json" records what the server said about
// the file (ETag, Last-Modified, length). A later start continues the partial
// file with a Range request guarded by If-Range, but only while the record
// still matches: a server that ignores the range (200) restarts at 0, and a
// changed file (other validators or length, or 416) is fetched anew, never
// spliced onto old bytes; a weak ETag alone is no ground for a resume. The
// target appears, by rename, only when complete; that last step (forcing the
// bytes to disk, then the rename) runs on the loaders' pool, never blocking the
// thread that created the loader, which is where it lives and signals.
class FileLoaderEx : public QObject {
  Q_OBJECT

 public:
  explicit FileLoaderEx(QObject* parent = nullptr);
  ~FileLoaderEx() override;

  int Init();
  int SetResourceUrl(const QString& url);
  int SetFilePath(const QString& path);
  void SetParams(const QMap<QString, QString>& params);  // extra request headers
  void SetTimeoutMs(int timeoutMs);                      // one attempt's limit; 0 or less: the default
  int StartDownload();
  // Ends the running download; Cancel also drops the partial file (and a target
  // its last step had already put in place), Suspend keeps it for a resume. A
  // download whose body is all there is no longer suspended: it completes.
  int CancelDownload();
  int SuspendDownload();
  // Ends any running download and removes the partial file, its record and the target.
  int DeleteDownload();
  bool isRunning() const { return reply_ != nullptr || publish_ != nullptr; }
  quint64 downloadId() const { return downloadId_; }

  static constexpr char kPartialSuffix[] = ".part";
  static constexpr char kRecordSuffix[] = ".part.json";
  static QString partialPath(const QString& target) { return target + kPartialSuffix; }
  static QString recordPath(const QString& target) { return target + kRecordSuffix; }

 Q_SIGNALS:
  void downloadCancel(bool success);
  void downloadSuspend(bool success);
  void downloadDelete(bool success);
  void downloadSuccess();
  void downloadError(int errCode, QString errLog);
  void downloadProgress(quint64 bytesReceived, quint64 bytesTotal);

 private:
  struct Validators {
    QString url;
    QString etag;
    QString lastModified;
    qint64 total = -1;
  };

  struct Publish;  // the last step's state, shared with its pool job

 private Q_SLOTS:
  // Woken by the last step's job, with no data in the call: takes its result
  // from the shared state.
  void onWorkerNews();
  // The reply's signals, connected by signature.
  void onHeaders();
  void onReadyRead();
  void onFinished();

 private:
  void request(qint64 offset, const Validators& expected);
  void onTimeout();
  void restartFromZero(const QString& why);
  void stopReply();
  void startPublish();
  // Stops a pending last step; true when it had already put the target in place.
  bool abandonPublish();
  void finish(int status, const QString& log);
  void reportProgress(bool force);
  bool readRecord(Validators& out) const;
  bool writeRecord(const Validators& v) const;
  void removePartial() const;

  bool initialised_ = false;
  QString url_;
  QString path_;
  QMap<QString, QString> params_;
  int timeoutMs_;
  quint64 downloadId_ = 0;

  QNetworkAccessManager* manager_ = nullptr;
  QNetworkReply* reply_ = nullptr;
  std::shared_ptr<Publish> publish_;  // set while the last step runs
  QFile part_;
  QTimer deadline_;
  qint64 offset_ = 0;      // bytes kept from earlier attempts
  qint64 received_ = 0;    // bytes of this answer written
  qint64 total_ = -1;      // the whole file's length, -1 unknown
  Validators expected_;    // what a resumed answer must match
  bool headersSeen_ = false;
  bool restarted_ = false;  // one fresh start per StartDownload, never a loop
  QUrl current_;            // the address of the running hop: url_, or where it redirected
  int hops_ = 0;            // redirects followed since url_
  bool writeFailed_ = false;
  bool timedOut_ = false;
  QString failure_;  // set when the answer was refused on its headers
  int failureStatus_ = kExOk;
  QElapsedTimer sinceProgress_;
  QElapsedTimer sinceLog_;
  QElapsedTimer sinceStart_;
};
