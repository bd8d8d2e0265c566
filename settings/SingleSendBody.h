#pragma once

#include <QByteArray>
#include <QIODevice>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace settings {

// A request body that reaches the server at most once. Qt's HTTP layer rewinds
// a body for two reasons: a 307/308 answer asking for it at another address
// (nothing was taken there), and a connection that ended after the request had
// gone out, which it sends again as if nothing had arrived. Only the first may
// rewind this body; the second ends the request with ContentReSendError.
class SingleSendBody final : public QIODevice {
 public:
  explicit SingleSendBody(QByteArray data);

  bool isSequential() const override { return false; }
  qint64 size() const override { return data_.size(); }
  bool seek(qint64 position) override;

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char* data, qint64 maxSize) override;

 private:
  bool redirectAsksForIt() const;

  QByteArray data_;
};

// Sends `body` with `verb` ("POST", "PUT" or another) as a SingleSendBody owned by the reply.
QNetworkReply* sendOnce(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& verb,
                        const QByteArray& body);

}  // namespace settings
