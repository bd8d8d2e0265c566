/*
 * Connects this process once to the session's accessibility bus and finds other programs on it.
 * accessible() puts a random mark in a program's environment, and waitForApp(request) first scans
 * /proc for the process holding that mark, then polls the desktop's children until one reports
 * that pid. The desktop node lives in a function-local static, so atspi_init runs before the first
 * lookup and atspi_exit runs at process exit. dump() lists every application with its tree for
 * failure messages.
 */
#include "tests/kit/AtspiDesktop.h"

#include <atspi/atspi.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QUuid>

namespace lumo::testkit {

namespace {

// accessible() writes this variable, and processWithMark() looks for it as one whole NAME=mark
// entry.
constexpr char kMarkVariable[] = "LUMO_ATSPI_MARK";
// A program busy with a check may answer late; a call never waits longer.
constexpr int kCallTimeoutMs = 3000;
constexpr int kStartupTimeoutMs = 10000;

}  // namespace

AtspiDesktop::AtspiDesktop() {
  atspi_init();
  // Set before the desktop is fetched, so even that first bus call is bounded.
  atspi_set_timeout(kCallTimeoutMs, kStartupTimeoutMs);
  desktop_ = AtspiNode(atspi_get_desktop(0));
  // Nothing cached: without a running GLib loop the library would not learn
  // of changes, and the tests look at trees that change.
  if (!desktop_.isNull()) atspi_accessible_set_cache_mask(desktop_.raw(), ATSPI_CACHE_NONE);
}

AtspiDesktop::~AtspiDesktop() {
  // The desktop's reference is dropped before atspi_exit, so no object outlives the library's
  // connection.
  desktop_ = AtspiNode();
  atspi_exit();
}

AtspiDesktop& AtspiDesktop::instance() {
  static AtspiDesktop desktop;
  return desktop;
}

ProgramRun AtspiDesktop::accessible(ProgramRun request) {
  request.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  // A mark the caller already set is kept, so waitForApp(request) still finds the process by it.
  if (request.environment.value(kMarkVariable).isEmpty())
    request.environment[kMarkVariable] = QUuid::createUuid().toString(QUuid::WithoutBraces);
  return request;
}

qint64 AtspiDesktop::processWithMark(const QString& mark) {
  // An exact match of the whole entry, so a longer value that only starts with the mark does not
  // count.
  const QByteArray wanted = QByteArray(kMarkVariable) + '=' + mark.toUtf8();
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool isPid = false;
    const qint64 pid = entry.toLongLong(&isPid);
    // Entries such as "self" are not numbers and are skipped.
    if (!isPid) continue;
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    // Processes that are gone or not readable are skipped.
    if (!environ.open(QIODevice::ReadOnly)) continue;
    // The environ file holds NUL-separated NAME=value entries.
    for (const QByteArray& variable : environ.readAll().split('\0')) {
      if (variable == wanted) return pid;
    }
  }
  return -1;
}

AtspiNode AtspiDesktop::waitForApp(qint64 pid, int timeoutMs) {
  const AtspiNode& desktop = instance().desktop_;
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    for (const AtspiNode& app : desktop.children()) {
      if (app.processId() == pid) return app;
    }
    // The clock is checked only after a full scan, so even a time-out of 0 looks once.
    if (timer.elapsed() > timeoutMs) return {};
    QThread::msleep(100);
  }
}

AtspiNode AtspiDesktop::waitForApp(const ProgramRun& request, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  const QString mark = request.environment.value(kMarkVariable);
  // Without a mark the process cannot be told apart, so the result is null at once.
  if (mark.isEmpty()) return {};
  qint64 pid = -1;
  while ((pid = processWithMark(mark)) < 0) {
    if (timer.elapsed() > timeoutMs) return {};
    QThread::msleep(50);
  }
  // Only the time left goes to the bus wait: with 30000 ms and the mark found after 1200 ms, 28800
  // ms remain, clamped at 0.
  return waitForApp(pid, static_cast<int>(std::max<qint64>(0, timeoutMs - timer.elapsed())));
}

QString AtspiDesktop::dump() {
  QString out;
  for (const AtspiNode& app : instance().desktop_.children())
    out += QStringLiteral("pid %1:\n").arg(app.processId()) + app.dump();
  return out.isEmpty() ? QStringLiteral("(no application on the accessibility bus)\n") : out;
}

}  // namespace lumo::testkit
