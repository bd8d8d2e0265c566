#include "mainwindow/WebAddress.h"

#include <QUrl>

#include "platform/Desktop.h"
#include "system_wrappers/TraceLog.h"

namespace web_address {

bool isWebAddress(const QString& text) {
  if (text.isEmpty() || text.trimmed() != text) return false;
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool open(const QString& text) {
  if (!isWebAddress(text)) {
    LUMO_WARN("not a web address, not opened: %s", text.toUtf8().constData());
    return false;
  }
  const bool opened = platform::desktop().openUrl(text.toStdString());
  if (!opened) LUMO_WARN("open url failed: %s", text.toUtf8().constData());
  else LUMO_INFO("open url: %s", text.toUtf8().constData());
  return opened;
}

}  // namespace web_address
