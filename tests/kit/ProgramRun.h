#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

namespace lumo::testkit {

// Build-tree locations, fixed at configure time.
QString binDir();            // build/bin: the program and its stand-ins
QString programPath();       // build/bin/lumodetector
QString machineProfile(const QString& name);  // testbed/machines/<name>.json
QString testDataPath(const QString& relative);  // tests/<relative>

struct RunResult {
  bool started = false;
  bool timedOut = false;
  bool crashed = false;
  int exitCode = -1;
  QByteArray standardOutput;
  QByteArray standardError;
};

// One run of the real program (or any program) with the environment of the
// calling test plus `environment`; an empty value removes a variable.
struct ProgramRun {
  QString program = programPath();
  QStringList arguments;
  QString home;     // LUMO_HOME, when not empty
  QString profile;  // LUMO_MACHINE_PROFILE, when not empty
  QMap<QString, QString> environment;
  int timeoutMs = 30000;

  RunResult run() const;
};

// A run that goes on while the test works (a window, a background detection).
class RunningProgram {
 public:
  explicit RunningProgram(const ProgramRun& request);
  ~RunningProgram();  // kills it if it still runs
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const;
  bool running() const;
  // Waits for the end; false on time-out (it then still runs).
  bool waitForExit(int timeoutMs);
  int exitCode() const;
  bool crashed() const;
  qint64 processId() const;
  // SIGKILL: nothing of the program's own runs on the way out.
  void kill();
  QByteArray standardError();

 private:
  struct Impl;
  Impl* impl_;
};

// Polls `condition` every pollMs milliseconds until it holds or timeoutMs passes.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs = 5);
// The same while running this thread's Qt event loop, for conditions that
// only queued calls or network replies can make true.
bool spinEventsUntil(const std::function<bool()>& condition, int timeoutMs);

// The trace files in `logDir`, newest name last.
QStringList traceFiles(const QString& logDir);

}  // namespace lumo::testkit
