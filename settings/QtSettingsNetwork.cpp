#include "settings/QtSettingsNetwork.h"

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "settings/SingleSendBody.h"

namespace settings {

namespace {

int transportError(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::NoError: return kTransportOk;
    case QNetworkReply::ConnectionRefusedError: return kTransportRefused;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError: return kTransportClosed;
    case QNetworkReply::HostNotFoundError: return kTransportHostNotFound;
    case QNetworkReply::TimeoutError: return kTransportTimeout;
    case QNetworkReply::SslHandshakeFailedError: return kTransportTls;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError: return kTransportBadRequest;
    default: return kTransportOther;
  }
}

// Qt reports 4xx/5xx answers as errors too; those are HTTP outcomes, not transport failures.
// A body not sent again after a redirect's answer is no answer of its own.
bool isHttpStatusError(QNetworkReply::NetworkError error) {
  if (error == QNetworkReply::ContentReSendError) return false;
  return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
         (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

bool isToken(const std::string& method) {
  if (method.empty()) return false;
  for (char c : method) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  }
  return true;
}

}  // namespace

QtSettingsNetwork::QtSettingsNetwork(int timeoutMs, std::int64_t maxBodyBytes)
    : timeoutMs_(timeoutMs > 0 ? timeoutMs : kDefaultTimeoutMs),
      maxBodyBytes_(maxBodyBytes > 0 ? maxBodyBytes : kDefaultMaxBodyBytes) {}

HttpResponse QtSettingsNetwork::perform(const std::string& method, const std::string& url,
                                        const std::map<std::string, std::string>& headers, const std::string& body) {
  return performWithin(method, url, headers, body, timeoutMs_);
}

HttpResponse QtSettingsNetwork::performWithin(const std::string& method, const std::string& url,
                                              const std::map<std::string, std::string>& headers,
                                              const std::string& body, int timeoutMs) {
  HttpResponse response;
  const QUrl target(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = target.scheme().toLower();
  if (!target.isValid() || target.host().isEmpty() || (scheme != "http" && scheme != "https") || !isToken(method)) {
    response.errorCode = kTransportBadRequest;
    return response;
  }

  QNetworkRequest request(target);
  for (const auto& [name, value] : headers)
    request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  const QByteArray payload = QByteArray::fromStdString(body);
  const QByteArray verb = QByteArray::fromStdString(method).toUpper();

  QNetworkAccessManager manager;
  QNetworkReply* reply = nullptr;
  if (verb == "GET" && payload.isEmpty()) reply = manager.get(request);
  else if (verb == "HEAD" && payload.isEmpty()) reply = manager.head(request);
  else if (verb == "DELETE" && payload.isEmpty()) reply = manager.deleteResource(request);
  else reply = sendOnce(manager, request, verb, payload);  // a reset after it went out is its failure, not a resend

  // Waits without connecting to the reply: each connection made here would be
  // freed by Qt's network thread, unseen by the thread sanitizer. Every piece of
  // the answer and the deadline's timer wake the loop.
  bool timedOut = false;
  bool tooLarge = false;
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(timeoutMs > 0 ? timeoutMs : timeoutMs_);
  while (!reply->isFinished()) {
    if (!deadline.isActive()) {
      timedOut = true;
      reply->abort();
      break;
    }
    if (reply->bytesAvailable() > maxBodyBytes_) {
      tooLarge = true;
      reply->abort();
      break;
    }
    loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
  }
  deadline.stop();
  // A body that came whole within one wake is still too large.
  if (!timedOut && reply->bytesAvailable() > maxBodyBytes_) tooLarge = true;

  response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QNetworkReply::NetworkError error = reply->error();
  if (timedOut) {
    response.errorCode = kTransportTimeout;
  } else if (tooLarge) {
    response.errorCode = kTransportTooLarge;
  } else if (error != QNetworkReply::NoError && !(response.statusCode != 0 && isHttpStatusError(error))) {
    response.errorCode = transportError(error);
  }
  if (response.errorCode == kTransportOk) {
    const QByteArray data = reply->readAll();
    response.body.assign(data.constData(), static_cast<std::size_t>(data.size()));
  }
  delete reply;
  return response;
}

HttpOperateFunction makeHttpOperateFunction(std::shared_ptr<ISettingsNetwork> network) {
  return [network = std::move(network)](const std::string& method, const std::string& url,
                                        const std::map<std::string, std::string>& headers,
                                        const std::string& body) {
    return network ? network->perform(method, url, headers, body) : HttpResponse{0, kTransportBadRequest, {}};
  };
}

}  // namespace settings
