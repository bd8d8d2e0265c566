#pragma once

#include <QString>
#include <QUrl>

// Where a download may go, for the first address and every redirect alike:
// driver packages, the GPU driver bug list and the settings request. https
// always; plain http only to this computer (127.0.0.0/8, ::1, "localhost"),
// and only in a build with test hooks. What these fetch changes the machine
// (an installer that runs, render settings), so nothing reaches them in the clear.
class AddressRule {
 public:
  // Empty when `url` may be fetched; otherwise why not.
  static QString refusal(const QUrl& url);
  // The rule over its inputs: `plainHttpToLoopback` is what the build allows.
  static QString refusal(const QUrl& url, bool plainHttpToLoopback);
  // refusal(); a refusal is also said in one error line naming the address and `what` it was for.
  static QString check(const QUrl& url, const char* what);

  static bool isLoopbackHost(const QString& host);
};
