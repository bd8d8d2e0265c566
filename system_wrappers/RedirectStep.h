#pragma once

#include <QString>
#include <QUrl>

class QNetworkReply;

// Every fetch follows its redirects itself, one fresh request per hop: Qt's own
// following can keep an earlier hop's headers beside the final answer's (a
// Content-Length of "0, 800000"), and each hop's address must pass the AddressRule.
constexpr int kMaxRedirects = 10;

// What a finished answer says about going on, after `hopsTaken` redirects: a
// redirect with its next address, or a refusal (no address, not HTTP(S), one
// AddressRule refuses, from https down to http, or one hop too many).
struct RedirectStep {
  bool redirect = false;
  QUrl next;
  QString refusal;
};
RedirectStep redirectStep(const QNetworkReply* reply, int hopsTaken);
bool isRedirectStatus(int status);
