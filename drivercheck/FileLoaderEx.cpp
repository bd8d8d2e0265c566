#include "drivercheck/FileLoaderEx.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "drivercheck/DownloadTimeout.h"
#include "drivercheck/FileLoader.h"
#include "platform/FileSystem.h"
#include "system_wrappers/AddressRule.h"
#include "system_wrappers/TraceLog.h"

namespace {

constexpr qint64 kReadChunk = 256 * 1024;
constexpr qint64 kReplyBuffer = 1024 * 1024;
constexpr qint64 kProgressIntervalMs = 100;
constexpr qint64 kProgressLogIntervalMs = 1000;

std::atomic<quint64> g_nextDownloadId{1};

QString headerText(QNetworkReply* reply, const char* name) { return QString::fromLatin1(reply->rawHeader(name)); }

// "bytes a-b/total" → a and total; false when it is not that form.
bool parseContentRange(const QString& text, qint64& first, qint64& total) {
  static const QRegularExpression form(QStringLiteral("^bytes\\s+(\\d+)-(\\d+)/(\\d+)$"));
  const auto m = form.match(text.trimmed());
  if (!m.hasMatch()) return false;
  first = m.captured(1).toLongLong();
  total = m.captured(3).toLongLong();
  return true;
}

bool strongEtag(const QString& etag) { return !etag.isEmpty() && !etag.startsWith("W/"); }

}  // namespace

// Everything that passes between the loader's thread and the job's, under `mutex`.
struct FileLoaderEx::Publish {
  std::mutex mutex;
  FileLoaderEx* owner = nullptr;  // cleared by the loader's destructor
  bool cancelled = false;         // Cancel or Delete came first: no rename
  bool published = false;         // the rename happened
  bool ended = false;             // the job is over; `failure` holds why it failed, if it did
  QString failure;
};

FileLoaderEx::FileLoaderEx(QObject* parent) : QObject(parent), timeoutMs_(loaderTimeoutMs(0)) {
  deadline_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, &FileLoaderEx::onTimeout);
}

FileLoaderEx::~FileLoaderEx() {
  // A last step under way still completes the file; it just reports to no one.
  if (publish_) {
    std::lock_guard lock(publish_->mutex);
    publish_->owner = nullptr;
  }
  stopReply();
}

int FileLoaderEx::Init() {
  if (!manager_) {
    addExtraTrustedCertificates();
    manager_ = new QNetworkAccessManager(this);
  }
  initialised_ = true;
  return kExOk;
}

int FileLoaderEx::SetResourceUrl(const QString& url) {
  if (isRunning()) return kExBusy;
  url_ = url;
  return kExOk;
}

int FileLoaderEx::SetFilePath(const QString& path) {
  if (isRunning()) return kExBusy;
  path_ = path;
  return kExOk;
}

void FileLoaderEx::SetParams(const QMap<QString, QString>& params) { params_ = params; }

void FileLoaderEx::SetTimeoutMs(int timeoutMs) { timeoutMs_ = loaderTimeoutMs(timeoutMs); }

int FileLoaderEx::StartDownload() {
  if (!initialised_) return kExNotInitialised;
  if (isRunning()) return kExBusy;
  if (path_.isEmpty() || !AddressRule::check(QUrl(url_, QUrl::StrictMode), "download").isEmpty()) return kExBadParam;

  downloadId_ = g_nextDownloadId.fetch_add(1);
  restarted_ = false;
  current_ = QUrl(url_);
  hops_ = 0;
  sinceStart_.start();
  sinceLog_.start();

  Validators record;
  const qint64 have = QFileInfo(partialPath(path_)).size();
  // If-Range takes only a strong validator: a weak ETag could let other bytes be spliced on.
  if (readRecord(record) && record.url == url_ && have > 0 && record.total > 0 && have < record.total &&
      (strongEtag(record.etag) || !record.lastModified.isEmpty())) {
    LUMO_INFO("resume download_id:%llu from %lld of %lld", downloadId_, have, record.total);
    request(have, record);
  } else {
    removePartial();
    request(0, {});
  }
  return kExOk;
}

void FileLoaderEx::request(qint64 offset, const Validators& expected) {
  offset_ = offset;
  expected_ = expected;
  received_ = 0;
  total_ = expected.total;
  headersSeen_ = false;
  writeFailed_ = false;
  timedOut_ = false;
  failure_.clear();
  failureStatus_ = kExOk;

  QNetworkRequest req = loaderRequest(current_, params_);
  if (offset > 0) {
    req.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + "-");
    // A strong ETag is the safest guard; the date serves when there is none.
    const QString ifRange = strongEtag(expected.etag) ? expected.etag : expected.lastModified;
    if (!ifRange.isEmpty()) req.setRawHeader("If-Range", ifRange.toLatin1());
  }
  reply_ = manager_->get(req);
  reply_->setReadBufferSize(kReplyBuffer);
  // By signature: the connections live wholly inside Qt (see ReplyHooks).
  connect(reply_, SIGNAL(metaDataChanged()), this, SLOT(onHeaders()));
  connect(reply_, SIGNAL(readyRead()), this, SLOT(onReadyRead()));
  connect(reply_, SIGNAL(finished()), this, SLOT(onFinished()));
  sinceProgress_.start();
  // One deadline over the redirects and a fresh start.
  if (!deadline_.isActive()) deadline_.start(timeoutMs_);
}

void FileLoaderEx::onHeaders() {
  if (headersSeen_ || !reply_) return;
  const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status == 0) return;
  if (isRedirectStatus(status)) return;  // followed when it ends; the next hop's headers are the file's
  headersSeen_ = true;
  Validators now;
  now.url = url_;
  now.etag = headerText(reply_, "ETag");
  now.lastModified = headerText(reply_, "Last-Modified");

  if (status == 206 && offset_ > 0) {
    qint64 first = -1;
    qint64 total = -1;
    const bool rangeOk = parseContentRange(headerText(reply_, "Content-Range"), first, total);
    const bool same = rangeOk && first == offset_ && total == expected_.total &&
                      (now.etag.isEmpty() || now.etag == expected_.etag) &&
                      (now.lastModified.isEmpty() || now.lastModified == expected_.lastModified);
    if (!same) {
      restartFromZero(QStringLiteral("the file changed on the server"));
      return;
    }
    part_.setFileName(partialPath(path_));
    if (!part_.open(QIODevice::WriteOnly | QIODevice::Append) || part_.size() != offset_) {
      failureStatus_ = kExFileError;
      failure_ = "file open error! " + part_.errorString();
      stopReply();
      return;
    }
    total_ = total;
    return;
  }
  if (status == 416 && offset_ > 0) {
    restartFromZero(QStringLiteral("the range is no longer satisfiable"));
    return;
  }
  if (status != 200) {
    failureStatus_ = kExHttpError;
    failure_ = QStringLiteral("fetch resource error !! http status %1").arg(status);
    return;  // the body of an error answer is not kept; onFinished reports it
  }
  // A whole body: from the start, whether we asked for a range or not.
  if (offset_ > 0) LUMO_INFO("download_id:%llu server sent the whole file, starting at 0", downloadId_);
  offset_ = 0;
  const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
  now.total = length.isValid() ? length.toLongLong() : -1;
  total_ = now.total;
  part_.setFileName(partialPath(path_));
  if (!part_.open(QIODevice::WriteOnly | QIODevice::Truncate) || !writeRecord(now)) {
    failureStatus_ = kExFileError;
    failure_ = "file open error! " + part_.errorString();
    part_.close();
    stopReply();
    return;
  }
  expected_ = now;
}

void FileLoaderEx::onReadyRead() {
  if (!reply_) return;
  if (!headersSeen_) onHeaders();
  if (!reply_) return;
  if (!reply_->isOpen()) return;  // aborted
  if (!part_.isOpen()) {
    reply_->readAll();  // an error answer's body, or one we are about to drop
    return;
  }
  std::vector<char> buffer(static_cast<std::size_t>(kReadChunk));
  while (reply_->bytesAvailable() > 0) {
    const qint64 n = reply_->read(buffer.data(), kReadChunk);
    if (n <= 0) break;
    if (part_.write(buffer.data(), n) != n) {
      writeFailed_ = true;
      failureStatus_ = kExFileError;
      failure_ = "write file error " + part_.errorString();
      stopReply();
      return;
    }
    received_ += n;
  }
  reportProgress(false);
}

void FileLoaderEx::restartFromZero(const QString& why) {
  LUMO_WARN("download_id:%llu %s, fetching it anew", downloadId_, qUtf8Printable(why));
  QNetworkReply* old = reply_;
  reply_ = nullptr;
  old->disconnect(this);
  old->abort();
  old->deleteLater();
  part_.close();
  removePartial();
  current_ = QUrl(url_);  // a redirect may have been for the old file only
  hops_ = 0;
  if (restarted_) {
    finish(kExHttpError, "fetch resource error !! " + why);
    return;
  }
  restarted_ = true;
  request(0, {});
}

void FileLoaderEx::onTimeout() {
  if (!reply_) return;
  timedOut_ = true;
  failureStatus_ = kExTimeout;
  failure_ = QStringLiteral("fetch resource error !! timed out after %1 ms").arg(timeoutMs_);
  reply_->abort();
}

void FileLoaderEx::onFinished() {
  if (!reply_) return;
  if (!headersSeen_) onHeaders();
  if (!reply_) return;  // restarted
  onReadyRead();
  if (!reply_) {  // a write failed while draining
    finish(failureStatus_, failure_);
    return;
  }
  QNetworkReply* reply = reply_;
  reply_ = nullptr;
  const QNetworkReply::NetworkError error = reply->error();
  const QString errorText = reply->errorString();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const RedirectStep step = redirectStep(reply, hops_);
  reply->deleteLater();
  if (step.redirect && error == QNetworkReply::NoError && failureStatus_ == kExOk) {
    if (!step.refusal.isEmpty()) return finish(kExHttpError, "fetch resource error !! " + step.refusal);
    ++hops_;
    current_ = step.next;
    request(offset_, expected_);  // the same range and validators at the new address
    return;
  }
  deadline_.stop();
  const bool flushed = !part_.isOpen() || part_.flush();

  if (failureStatus_ != kExOk) return finish(failureStatus_, failure_);
  if (!flushed) return finish(kExFileError, QStringLiteral("write file error flush"));
  if (error != QNetworkReply::NoError && !(status >= 400 && status != 0))
    return finish(kExNetworkError, "fetch resource error !! " + errorText);
  if (status != 200 && status != 206) return finish(kExHttpError, QStringLiteral("fetch resource error !! http status %1").arg(status));
  const qint64 have = offset_ + received_;
  if (total_ >= 0 && have != total_) return finish(kExSizeError, QStringLiteral("write file data size error!!"));

  reportProgress(true);
  part_.close();
  startPublish();
}

void FileLoaderEx::startPublish() {
  // The target appears whole, by rename, and only once its bytes are on disk, so a
  // crash never leaves a short package under the final name. Forcing up to a
  // gigabyte out takes seconds: it runs on the pool, not on this object's thread.
  auto job = std::make_shared<Publish>();
  job->owner = this;
  publish_ = job;
  const QString partial = partialPath(path_);
  const QString target = path_;
  const QString record = recordPath(path_);
  startOnFileLoaderPool([job, partial, target, record] {
    QString failure;
    {
      // ExistingOnly: a partial removed meanwhile is not made again.
      QFile file(partial);
      if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
        failure = "write file error sync: " + file.errorString();
      else if (!platform::syncFileData(file.handle()))
        failure = QStringLiteral("write file error sync: %1").arg(qt_error_string(errno));
    }
    std::lock_guard lock(job->mutex);
    // Cancel and Delete decide under this lock, so they either come before the
    // rename and stop it, or after it and remove what it put in place.
    if (failure.isEmpty() && !job->cancelled) {
      const int error = platform::replaceFile(QFile::encodeName(partial).toStdString(),
                                              QFile::encodeName(target).toStdString());
      if (error != 0) {
        failure = QStringLiteral("write file error rename: %1").arg(qt_error_string(error));
      } else {
        job->published = true;
        QFile::remove(record);
      }
    }
    job->failure = failure;
    job->ended = true;
    // Posted under the lock: the owner's destructor cannot run past it meanwhile,
    // and a call posted to a destroyed object is dropped with it. The call
    // carries nothing; the slot reads the job.
    if (FileLoaderEx* owner = job->owner) QMetaObject::invokeMethod(owner, "onWorkerNews", Qt::QueuedConnection);
  });
}

void FileLoaderEx::onWorkerNews() {
  // The running job's state only: a wake from one cancelled meanwhile finds
  // none, or a later job not yet ended, and a later job's result is its own.
  const std::shared_ptr<Publish> job = publish_;
  if (!job) return;
  QString failure;
  {
    std::lock_guard lock(job->mutex);
    if (!job->ended) return;
    failure = job->failure;
  }
  publish_.reset();
  if (!failure.isEmpty()) return finish(kExFileError, failure);
  finish(kExOk, QStringLiteral("ok"));
}

bool FileLoaderEx::abandonPublish() {
  if (!publish_) return false;
  bool published = false;
  {
    std::lock_guard lock(publish_->mutex);
    publish_->cancelled = true;
    published = publish_->published;
  }
  publish_.reset();
  return published;
}

void FileLoaderEx::finish(int status, const QString& log) {
  deadline_.stop();
  if (part_.isOpen()) part_.close();
  const qint64 have = offset_ + received_;
  LUMO_INFO("%s", qUtf8Printable(QStringLiteral("download_id : %1 status : %2 had_downloaded_length : %3                 "
                                                "total_length : %4 download_log : %5")
                                     .arg(downloadId_)
                                     .arg(status)
                                     .arg(have)
                                     .arg(total_)
                                     .arg(log)));
  if (status == kExOk) Q_EMIT downloadSuccess();
  else Q_EMIT downloadError(status, log);
}

void FileLoaderEx::reportProgress(bool force) {
  if (!force && sinceProgress_.elapsed() < kProgressIntervalMs) return;
  sinceProgress_.restart();
  const quint64 have = static_cast<quint64>(offset_ + received_);
  const quint64 total = total_ >= 0 ? static_cast<quint64>(total_) : 0;
  if (force || sinceLog_.elapsed() >= kProgressLogIntervalMs) {
    sinceLog_.restart();
    const qint64 ms = std::max<qint64>(sinceStart_.elapsed(), 1);
    const quint64 speed = static_cast<quint64>(received_) * 1000 / static_cast<quint64>(ms);
    LUMO_INFO("download_id:%llu download_size:%llu total_size:%llu speed:%llu", downloadId_, have, total, speed);
  }
  Q_EMIT downloadProgress(have, total);
}

void FileLoaderEx::stopReply() {
  deadline_.stop();
  if (!reply_) return;
  QNetworkReply* reply = reply_;
  if (failureStatus_ == kExOk) {
    failureStatus_ = kExCancelled;
    failure_ = QStringLiteral("cancelled");
  }
  // A write failure is reported by onFinished, which abort() triggers.
  if (writeFailed_ || failureStatus_ == kExFileError) {
    reply->abort();
    return;
  }
  reply_ = nullptr;
  reply->disconnect(this);
  reply->abort();
  reply->deleteLater();
  if (part_.isOpen()) part_.close();
}

int FileLoaderEx::CancelDownload() {
  const bool running = isRunning();
  if (reply_) stopReply();
  if (abandonPublish()) QFile::remove(path_);
  removePartial();
  Q_EMIT downloadCancel(running);
  return running ? kExOk : kExNoDownload;
}

int FileLoaderEx::SuspendDownload() {
  const bool running = reply_ != nullptr;
  if (running) stopReply();
  Q_EMIT downloadSuspend(running);
  return running ? kExOk : kExNoDownload;
}

int FileLoaderEx::DeleteDownload() {
  LUMO_INFO("DeleteDownload url : %s path : %s", qUtf8Printable(url_), qUtf8Printable(path_));
  if (reply_) stopReply();
  abandonPublish();
  bool ok = !path_.isEmpty();
  if (ok) {
    removePartial();
    if (QFileInfo::exists(path_) && !QFile::remove(path_)) ok = false;
    if (QFileInfo::exists(partialPath(path_))) ok = false;
  }
  const int status = ok ? kExOk : (path_.isEmpty() ? kExNoDownload : kExFileError);
  if (!ok) LUMO_ERROR("DeleteDownload error status : %d", status);
  Q_EMIT downloadDelete(ok);
  return status;
}

bool FileLoaderEx::readRecord(Validators& out) const {
  QFile file(recordPath(path_));
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QJsonDocument doc = QJsonDocument::fromJson(file.read(64 * 1024));
  if (!doc.isObject()) return false;
  const QJsonObject o = doc.object();
  out.url = o.value("url").toString();
  out.etag = o.value("etag").toString();
  out.lastModified = o.value("last_modified").toString();
  out.total = static_cast<qint64>(o.value("length").toDouble(-1));
  return true;
}

bool FileLoaderEx::writeRecord(const Validators& v) const {
  QJsonObject o;
  o.insert("url", v.url);
  o.insert("etag", v.etag);
  o.insert("last_modified", v.lastModified);
  o.insert("length", static_cast<double>(v.total));
  QSaveFile file(recordPath(path_));
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
  return file.commit();
}

void FileLoaderEx::removePartial() const {
  QFile::remove(partialPath(path_));
  QFile::remove(recordPath(path_));
}
