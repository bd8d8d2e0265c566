#include "system_wrappers/AddressRule.h"

#include <QHostAddress>

#include "system_wrappers/BuildHooks.h"
#include "system_wrappers/TraceLog.h"

QString AddressRule::refusal(const QUrl& url) { return refusal(url, build_hooks::plainHttpToLoopback()); }

QString AddressRule::refusal(const QUrl& url, bool plainHttpToLoopback) {
  if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("not a usable address");
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return {};
  if (scheme != QLatin1String("http")) return QStringLiteral("neither https nor http");
  if (!plainHttpToLoopback) return QStringLiteral("plain http");
  if (!isLoopbackHost(url.host())) return QStringLiteral("plain http to another computer");
  return {};
}

QString AddressRule::check(const QUrl& url, const char* what) {
  const QString why = refusal(url);
  if (!why.isEmpty())
    LUMO_ERROR("%s address refused, %s: %s", what, qUtf8Printable(why), qUtf8Printable(url.toDisplayString()));
  return why;
}

bool AddressRule::isLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  // An address only: a name other than "localhost" could be made to resolve anywhere.
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}
