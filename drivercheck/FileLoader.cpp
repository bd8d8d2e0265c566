#include "drivercheck/FileLoader.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "drivercheck/DownloadTimeout.h"
#include "drivercheck/ReplyHooks.h"
#include "system_wrappers/AddressRule.h"
#include "system_wrappers/BuildHooks.h"
#include "system_wrappers/TraceLog.h"

namespace {

constexpr qint64 kReadChunk = 256 * 1024;
// Bounds what Qt holds for us between reads: the body goes to disk, not to memory.
constexpr qint64 kReplyBuffer = 1024 * 1024;
constexpr qint64 kProgressIntervalMs = 100;
// Room for the short disk jobs of the loaders even on a machine with two cores.
constexpr int kMinPoolThreads = 8;
constexpr char kWorkerName[] = "GlobalPoolThread";

const char kFetchError[] = "fetch resource error !! ";
const char kWriteError[] = "write file error ";
const char kOpenError[] = "file open error!";
const char kSizeError[] = "write file data size error!!";

}  // namespace

void addExtraTrustedCertificates() {
  // Once per file named: later downloads of the process find them in the default configuration.
  static std::mutex mutex;
  static QString added;
  const QString path = build_hooks::extraAuthorityFile();
  std::lock_guard lock(mutex);
  if (path.isEmpty() || path == added) return;
  added = path;
  const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem);
  if (certificates.isEmpty()) {
    LUMO_WARN("no certificate read from the extra authority file %s", qUtf8Printable(path));
    return;
  }
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.addCaCertificates(certificates);
  QSslConfiguration::setDefaultConfiguration(config);
  LUMO_INFO("trusted %lld extra certificates from %s", static_cast<long long>(certificates.size()),
            qUtf8Printable(path));
}

QThreadPool* fileLoaderPool() {
  // A plain function-local static: Q_GLOBAL_STATIC's fences are beyond the thread sanitizer.
  static QThreadPool pool;
  static const bool named = [] {
    pool.setObjectName(QString::fromLatin1(kWorkerName));
    pool.setMaxThreadCount(std::max(kMinPoolThreads, QThread::idealThreadCount()));
    return true;
  }();
  (void)named;
  return &pool;
}

namespace {

// Taken around every start on the pool and first thing by the job: the pool's
// own hand-over happens under locks the thread sanitizer cannot see.
std::mutex g_poolHandOver;

}  // namespace

void startOnFileLoaderPool(std::function<void()> job) {
  std::lock_guard lock(g_poolHandOver);
  fileLoaderPool()->start([job = std::move(job)] {
    { std::lock_guard taken(g_poolHandOver); }
    job();
  });
}

QNetworkRequest loaderRequest(const QUrl& url, const QMap<QString, QString>& params) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setRawHeader("Accept-Encoding", "identity");
  for (auto it = params.cbegin(); it != params.cend(); ++it) request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
  return request;
}

// Everything that passes between the loader's thread and the fetch's, under `mutex`.
struct FileLoader::Fetch {
  std::mutex mutex;
  std::condition_variable doneCv;
  bool aborted = false;        // abort() asked for the end
  QObject* loop = nullptr;     // the worker's event loop while it runs; abort() ends it
  bool wakePosted = false;     // a call to onWorkerNews is on its way
  bool progressPending = false;
  qint64 received = 0;
  qint64 total = 0;
  bool done = false;  // the outcome is set; the worker touches nothing of the loader after
  int code = 0;
  QString message;

  // Caller holds `mutex`: the loader's destructor waits for `done` under it,
  // so the loader is alive. The call carries nothing: the slot reads this struct.
  void wakeLocked(QObject* loader) {
    if (wakePosted) return;
    wakePosted = true;
    QMetaObject::invokeMethod(loader, "onWorkerNews", Qt::QueuedConnection);
  }
};

namespace {

// A fetch's own thread. The sanitizer sees it being created, so what start()
// wrote before is visible to the fetch without the help of Qt's locks.
class FetchThread final : public QThread {
 public:
  explicit FetchThread(std::function<void()> body) : body_(std::move(body)) {
    setObjectName(QString::fromLatin1(kWorkerName));
  }

 private:
  void run() override { body_(); }

  std::function<void()> body_;
};

struct Outcome {
  int code = 0;
  QString message;
};

bool asksForRange(const QMap<QString, QString>& params) {
  return std::any_of(params.keyBegin(), params.keyEnd(),
                     [](const QString& name) { return name.compare("Range", Qt::CaseInsensitive) == 0; });
}

// Runs on a pool thread: the whole transfer with its own manager and loop.
Outcome runFetch(FileLoader::Fetch& fetch, const QString& url, const QString& path,
                 const QMap<QString, QString>& params, int timeoutMs, qint64 maxSize,
                 const std::function<void(qint64, qint64)>& progress) {
  const QUrl target(url, QUrl::StrictMode);
  if (const QString why = AddressRule::check(target, "download"); !why.isEmpty())
    return {kLoadErrorFetch, QString::fromLatin1(kFetchError) + "address refused, " + why + ": " + url};

  if (path.isEmpty()) return {kLoadErrorFileOpen, QString::fromLatin1(kOpenError)};
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    LUMO_ERROR("open %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
    return {kLoadErrorFileOpen, QString::fromLatin1(kOpenError)};
  }

  QEventLoop loop;
  QNetworkAccessManager manager;
  {
    std::lock_guard lock(fetch.mutex);
    if (fetch.aborted) return {kLoadErrorAborted, QString::fromLatin1(kFetchError) + "aborted"};
    fetch.loop = &loop;
  }
  struct Unregister {
    FileLoader::Fetch& f;
    ~Unregister() {
      std::lock_guard lock(f.mutex);
      f.loop = nullptr;
    }
  } unregister{fetch};

  std::vector<char> buffer(static_cast<std::size_t>(kReadChunk));
  qint64 written = 0;
  bool writeFailed = false;
  bool timedOut = false;
  bool aborted = false;
  bool tooLarge = false;
  QString writeErrorText;
  QNetworkReply* reply = nullptr;  // the current hop's

  const auto drain = [&] {
    const bool redirect = isRedirectStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    while (!writeFailed && !tooLarge && reply->bytesAvailable() > 0) {
      const qint64 n = reply->read(buffer.data(), kReadChunk);
      if (n <= 0) break;
      if (redirect) continue;  // a redirect's own body is not the file
      if (maxSize > 0 && written + n > maxSize) {
        tooLarge = true;
        reply->abort();
        return;
      }
      if (file.write(buffer.data(), n) != n) {
        writeFailed = true;
        writeErrorText = file.errorString();
        reply->abort();
        return;
      }
      written += n;
    }
  };
  QElapsedTimer sinceProgress;
  sinceProgress.start();
  bool progressed = false;
  // One deadline over every hop.
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    if (reply) reply->abort();
  });
  deadline.start(timeoutMs);

  int status = 0;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QString errorText;
  QVariant lengthHeader;
  QUrl current = target;
  for (int hop = 0;; ++hop) {
    {
      // An abort that came between two hops: its quit may have gone to the last one's loop.
      std::lock_guard lock(fetch.mutex);
      if (fetch.aborted) return {kLoadErrorAborted, QString::fromLatin1(kFetchError) + "aborted"};
    }
    reply = manager.get(loaderRequest(current, params));
    reply->setReadBufferSize(kReplyBuffer);
    // This hop's connections, gone with it.
    ReplyHooks hooks(
        reply,
        [&] {
          if (maxSize <= 0 || isRedirectStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
            return;
          const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
          if (length.isValid() && length.toLongLong() > maxSize) {
            tooLarge = true;
            reply->abort();
          }
        },
        drain,
        [&](qint64 received, qint64 total) {
          if (isRedirectStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())) return;
          if (progressed && sinceProgress.elapsed() < kProgressIntervalMs && received != total) return;
          progressed = true;
          sinceProgress.restart();
          progress(received, total);
        });
    QObject::connect(reply, SIGNAL(finished()), &loop, SLOT(quit()));
    if (!reply->isFinished() && !timedOut) loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop also ends when abort() asks; a reply that finished first stands.
    {
      std::lock_guard lock(fetch.mutex);
      aborted = fetch.aborted && !reply->isFinished();
    }
    if (aborted || (timedOut && !reply->isFinished())) reply->abort();
    drain();

    status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    error = reply->error();
    errorText = reply->errorString();
    lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
    const RedirectStep step = redirectStep(reply, hop);
    delete reply;
    reply = nullptr;
    if (aborted || timedOut || writeFailed || tooLarge || error != QNetworkReply::NoError || !step.redirect) break;
    if (!step.refusal.isEmpty()) return {kLoadErrorFetch, QString::fromLatin1(kFetchError) + step.refusal};
    current = step.next;
  }
  deadline.stop();

  if (aborted) return {kLoadErrorAborted, QString::fromLatin1(kFetchError) + "aborted"};
  if (timedOut)
    return {kLoadErrorTimeout, QString::fromLatin1(kFetchError) + QString("timed out after %1 ms").arg(timeoutMs)};
  if (writeFailed) return {kLoadErrorWrite, QString::fromLatin1(kWriteError) + writeErrorText};
  if (tooLarge)
    return {kLoadErrorTooLarge, QString::fromLatin1(kFetchError) + QString("body larger than %1 bytes").arg(maxSize)};
  // A 204, or a part nobody asked for, is not the file.
  const bool whole = status == 200 || (status == 206 && asksForRange(params));
  if (error != QNetworkReply::NoError || !whole) {
    QString detail = status != 0 ? QString("http status %1").arg(status) : QString();
    if (error != QNetworkReply::NoError) detail += (detail.isEmpty() ? "" : ", ") + errorText;
    return {kLoadErrorFetch, QString::fromLatin1(kFetchError) + detail};
  }
  if (lengthHeader.isValid() && lengthHeader.toLongLong() != written) {
    return {kLoadErrorDataSize, QString::fromLatin1(kSizeError)};
  }
  if (!file.commit()) return {kLoadErrorWrite, QString::fromLatin1(kWriteError) + file.errorString()};
  return {};
}

}  // namespace

FileLoader::FileLoader(QObject* parent) : QObject(parent) {}

FileLoader::~FileLoader() {
  if (fetch_) {
    abort();
    std::unique_lock lock(fetch_->mutex);
    fetch_->doneCv.wait(lock, [&] { return fetch_->done; });
  }
  // Past `done` the thread touches nothing of ours; a wake still queued goes with this object.
  if (worker_) worker_->wait();
}

void FileLoader::setUrl(const QString& url) { url_ = url; }

void FileLoader::setFilePath(const QString& path) { filePath_ = path; }

void FileLoader::setMaxSize(qint64 bytes) { maxSize_ = bytes > 0 ? bytes : 0; }

bool FileLoader::isRunning() const { return fetch_ != nullptr; }

void FileLoader::start(const QMap<QString, QString>& params, int timeoutMs) {
  if (fetch_) {
    LUMO_WARN("fetch already running url : %s", qUtf8Printable(url_));
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT loadErrorWithErrorInfo(kLoadErrorBusy, QString::fromLatin1(kFetchError) + "busy"); },
        Qt::QueuedConnection);
    return;
  }
  addExtraTrustedCertificates();
  timeoutMs = loaderTimeoutMs(timeoutMs);
  LUMO_INFO("fetch url : %s path : %s timeout : %d", qUtf8Printable(url_), qUtf8Printable(filePath_), timeoutMs);
  auto fetch = std::make_shared<Fetch>();
  fetch_ = fetch;
  const QString url = url_;
  const QString path = filePath_;
  const qint64 maxSize = maxSize_;
  // A thread for the fetch's whole life: it never queues behind a download of many minutes.
  worker_ = std::make_unique<FetchThread>([fetch, url, path, params, timeoutMs, maxSize, loader = this] {
    const auto progress = [&](qint64 received, qint64 total) {
      std::lock_guard lock(fetch->mutex);
      fetch->received = received;
      fetch->total = total;
      fetch->progressPending = true;
      fetch->wakeLocked(loader);
    };
    const Outcome outcome = runFetch(*fetch, url, path, params, timeoutMs, maxSize, progress);
    std::lock_guard lock(fetch->mutex);
    fetch->code = outcome.code;
    fetch->message = outcome.message;
    fetch->done = true;
    fetch->wakeLocked(loader);
    fetch->doneCv.notify_all();
  });
  worker_->start();
}

void FileLoader::abort() {
  if (!fetch_) return;
  std::lock_guard lock(fetch_->mutex);
  fetch_->aborted = true;
  // Only the loop ends here; the worker reads `aborted` once it is out.
  if (fetch_->loop) QMetaObject::invokeMethod(fetch_->loop, "quit", Qt::QueuedConnection);
}

void FileLoader::onWorkerNews() {
  // Only the running fetch wakes this object: its outcome ends it, and nothing is posted after.
  const std::shared_ptr<Fetch> fetch = fetch_;
  if (!fetch) return;
  bool progressed = false;
  qint64 received = 0;
  qint64 total = 0;
  bool done = false;
  int code = 0;
  QString message;
  {
    std::lock_guard lock(fetch->mutex);
    fetch->wakePosted = false;
    progressed = std::exchange(fetch->progressPending, false);
    received = fetch->received;
    total = fetch->total;
    done = fetch->done;
    code = fetch->code;
    message = fetch->message;
  }
  if (progressed) {
    const QPointer<FileLoader> alive(this);
    onFetchResourceProgress(received, total);
    if (!alive || fetch_ != fetch) return;
  }
  if (!done) return;
  if (worker_) worker_->wait();  // past its last word: ends at once
  worker_.reset();
  if (code == 0) onFetchResourceFinish();
  else onFetchResourceError(code, message);
}

void FileLoader::onFetchResourceFinish() {
  fetch_.reset();
  LUMO_INFO("fetch done url : %s path : %s", qUtf8Printable(url_), qUtf8Printable(filePath_));
  Q_EMIT loadFinish();
}

void FileLoader::onFetchResourceError(int errCode, const QString& errMsg) {
  fetch_.reset();
  LUMO_ERROR("fetch failed url : %s code : %d msg : %s", qUtf8Printable(url_), errCode, qUtf8Printable(errMsg));
  Q_EMIT loadError();
  Q_EMIT loadErrorWithErrorInfo(errCode, errMsg);
}

void FileLoader::onFetchResourceProgress(qint64 bytesReceived, qint64 bytesTotal) {
  Q_EMIT downloadProgress(bytesReceived, bytesTotal);
}
