#include "settings/QtSettingsNetwork.h"

#include <QByteArray>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "settings/SingleSendBody.h"
#include "system_wrappers/AddressRule.h"
#include "system_wrappers/RedirectStep.h"
#include "system_wrappers/TraceLog.h"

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
  QUrl target(QString::fromStdString(url), QUrl::StrictMode);
  if (!isToken(method) || !AddressRule::check(target, "settings").isEmpty()) {
    response.errorCode = kTransportBadRequest;
    return response;
  }

  QByteArray payload = QByteArray::fromStdString(body);
  QByteArray verb = QByteArray::fromStdString(method).toUpper();
  QNetworkAccessManager manager;
  // One deadline over every hop.
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(timeoutMs > 0 ? timeoutMs : timeoutMs_);
  QEventLoop loop;
  bool timedOut = false;
  bool tooLarge = false;
  QNetworkReply* reply = nullptr;
  // Redirects are followed here, each hop's address checked as the first one was.
  for (int hop = 0;; ++hop) {
    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers)
      request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    if (verb == "GET" && payload.isEmpty()) reply = manager.get(request);
    else if (verb == "HEAD" && payload.isEmpty()) reply = manager.head(request);
    else if (verb == "DELETE" && payload.isEmpty()) reply = manager.deleteResource(request);
    else reply = sendOnce(manager, request, verb, payload);  // a reset after it went out is its failure, not a resend

    // Waits without connecting to the reply: each connection made here would be
    // freed by Qt's network thread, unseen by the thread sanitizer. Every piece of
    // the answer and the deadline's timer wake the loop.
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
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const RedirectStep step = redirectStep(reply, hop);
    // Qt's own attempt to rewind the body for a 307/308 fails by design (the body goes once per
    // request); the redirect is followed below with a request of its own.
    const bool refusedRewind = step.redirect && reply->error() == QNetworkReply::ContentReSendError;
    if (timedOut || tooLarge || (reply->error() != QNetworkReply::NoError && !refusedRewind) || !step.redirect) break;
    delete reply;
    reply = nullptr;
    if (!step.refusal.isEmpty()) {
      LUMO_ERROR("settings request %s: %s", qUtf8Printable(target.toDisplayString()), qUtf8Printable(step.refusal));
      response.errorCode = kTransportBadRequest;
      return response;
    }
    const QUrl next = step.next;
    // As browsers do: a 303, or a 301/302 after a POST, goes on as a GET without the body.
    if (status == 303 || ((status == 301 || status == 302) && verb == "POST")) {
      verb = "GET";
      payload.clear();
    }
    target = next;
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
