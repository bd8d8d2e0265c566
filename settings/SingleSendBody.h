#pragma once

#include <QByteArray>
#include <QIODevice>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace settings {

// A request body that reaches the server at most once. Qt's HTTP layer rewinds
// a body to send it again when the connection ends after the request went out
// (as if nothing had arrived), and to follow a 307/308 redirect (where Qt 6.4,
// when slow, also sends the old request again beside the new one). Both can
// post it twice, so this body never rewinds once read: the request then ends
// with ContentReSendError.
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
  QByteArray data_;
};

// Sends `body` with `verb` ("POST", "PUT" or another) as a SingleSendBody owned by the reply.
QNetworkReply* sendOnce(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& verb,
                        const QByteArray& body);

}  // namespace settings
