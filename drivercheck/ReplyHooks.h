#pragma once

#include <QNetworkReply>
#include <QObject>
#include <functional>
#include <utility>

// What one fetch does on its reply's signals. Connected by signature rather
// than through functors: the connections then live wholly inside Qt, which
// frees them under its own locks, where the thread sanitizer does not look
// (it cannot see those locks, and a functor freed there reads as a race).
class ReplyHooks : public QObject {
  Q_OBJECT

 public:
  ReplyHooks(QNetworkReply* reply, std::function<void()> onHeaders, std::function<void()> onData,
             std::function<void(qint64, qint64)> onProgress)
      : onHeaders_(std::move(onHeaders)), onData_(std::move(onData)), onProgress_(std::move(onProgress)) {
    connect(reply, SIGNAL(metaDataChanged()), this, SLOT(headers()));
    connect(reply, SIGNAL(readyRead()), this, SLOT(data()));
    connect(reply, SIGNAL(downloadProgress(qint64, qint64)), this, SLOT(progress(qint64, qint64)));
  }

 private Q_SLOTS:
  void headers() {
    if (onHeaders_) onHeaders_();
  }
  void data() {
    if (onData_) onData_();
  }
  void progress(qint64 received, qint64 total) {
    if (onProgress_) onProgress_(received, total);
  }

 private:
  std::function<void()> onHeaders_;
  std::function<void()> onData_;
  std::function<void(qint64, qint64)> onProgress_;
};
