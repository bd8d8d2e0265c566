#include "system_wrappers/RedirectStep.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include "system_wrappers/AddressRule.h"

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

RedirectStep redirectStep(const QNetworkReply* reply, int hopsTaken) {
  RedirectStep step;
  if (!isRedirectStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())) return step;
  step.redirect = true;
  const QByteArray location = reply->rawHeader("Location");
  if (location.isEmpty()) {
    step.refusal = QStringLiteral("redirect without a Location");
    return step;
  }
  const QUrl from = reply->url();
  step.next = from.resolved(QUrl::fromEncoded(location.trimmed(), QUrl::StrictMode));
  const QString scheme = step.next.scheme().toLower();
  if (!step.next.isValid() || step.next.host().isEmpty() || (scheme != "http" && scheme != "https"))
    step.refusal = "redirect to an unusable address " + QString::fromLatin1(location);
  else if (const QString why = AddressRule::check(step.next, "redirect"); !why.isEmpty())
    step.refusal = "redirect refused, " + why + ": " + step.next.toDisplayString();
  else if (from.scheme().compare("https", Qt::CaseInsensitive) == 0 && scheme == "http")
    step.refusal = "redirect from https to http refused: " + step.next.toDisplayString();
  else if (hopsTaken >= kMaxRedirects)
    step.refusal = QStringLiteral("more than %1 redirects").arg(kMaxRedirects);
  return step;
}
