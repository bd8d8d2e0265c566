#include "settings/SingleSendBody.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <cstring>

#include "system_wrappers/TraceLog.h"

namespace settings {

// Unbuffered: the position is what Qt has taken, not what a read-ahead fetched.
SingleSendBody::SingleSendBody(QByteArray data) : data_(std::move(data)) {
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool SingleSendBody::seek(qint64 position) {
  // Going back over bytes already handed out is sending them again.
  if (position < pos()) {
    LUMO_WARN("request body not sent again");
    return false;
  }
  return QIODevice::seek(position);
}

qint64 SingleSendBody::readData(char* data, qint64 maxSize) {
  const qint64 count = std::max<qint64>(0, std::min(maxSize, data_.size() - pos()));
  if (count > 0) std::memcpy(data, data_.constData() + pos(), static_cast<std::size_t>(count));
  return count;
}

qint64 SingleSendBody::writeData(const char*, qint64) { return -1; }

QNetworkReply* sendOnce(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& verb,
                        const QByteArray& body) {
  auto* once = new SingleSendBody(body);
  QNetworkReply* reply = verb == "POST"  ? manager.post(request, once)
                         : verb == "PUT" ? manager.put(request, once)
                                         : manager.sendCustomRequest(request, verb, once);
  once->setParent(reply);  // Qt reads it until the reply ends
  return reply;
}

}  // namespace settings
