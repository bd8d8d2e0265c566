#include "tests/kit/ProgramRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

namespace lumo::testkit {

QString binDir() { return QStringLiteral(LUMO_TEST_BIN_DIR); }
QString programPath() { return binDir() + "/lumodetector"; }
QString machineProfile(const QString& name) { return QStringLiteral(LUMO_TEST_SOURCE_DIR) + "/testbed/machines/" + name + ".json"; }
QString testDataPath(const QString& relative) { return QStringLiteral(LUMO_TEST_SOURCE_DIR) + "/tests/" + relative; }

namespace {
QProcessEnvironment environmentOf(const ProgramRun& request) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!request.home.isEmpty()) env.insert("LUMO_HOME", request.home);
  if (!request.profile.isEmpty()) env.insert("LUMO_MACHINE_PROFILE", request.profile);
  for (auto it = request.environment.begin(); it != request.environment.end(); ++it) {
    if (it.value().isEmpty()) env.remove(it.key());
    else env.insert(it.key(), it.value());
  }
  return env;
}
}  // namespace

struct RunningProgram::Impl {
  QProcess process;
  bool started = false;
};

RunningProgram::RunningProgram(const ProgramRun& request) : impl_(new Impl) {
  impl_->process.setProcessEnvironment(environmentOf(request));
  impl_->process.setProcessChannelMode(QProcess::SeparateChannels);
  impl_->process.start(request.program, request.arguments);
  impl_->started = impl_->process.waitForStarted(10000);
}

RunningProgram::~RunningProgram() {
  kill();
  delete impl_;
}

bool RunningProgram::started() const { return impl_->started; }
bool RunningProgram::running() const { return impl_->process.state() == QProcess::Running; }
bool RunningProgram::waitForExit(int timeoutMs) {
  return impl_->process.state() == QProcess::NotRunning || impl_->process.waitForFinished(timeoutMs);
}
int RunningProgram::exitCode() const { return impl_->process.exitCode(); }
bool RunningProgram::crashed() const { return impl_->process.exitStatus() == QProcess::CrashExit; }
qint64 RunningProgram::processId() const { return impl_->process.processId(); }

void RunningProgram::kill() {
  if (impl_->process.state() == QProcess::NotRunning) return;
  impl_->process.kill();
  impl_->process.waitForFinished(5000);
}
QByteArray RunningProgram::standardError() { return impl_->process.readAllStandardError(); }

bool waitUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QThread::msleep(static_cast<unsigned long>(pollMs));
  }
  return true;
}

bool spinEventsUntil(const std::function<bool()>& condition, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

RunResult ProgramRun::run() const {
  QProcessEnvironment env = environmentOf(*this);
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(program, arguments);
  RunResult result;
  result.started = process.waitForStarted(10000);
  if (!result.started) return result;
  if (!process.waitForFinished(timeoutMs)) {
    result.timedOut = true;
    process.kill();
    process.waitForFinished(5000);
  }
  result.crashed = process.exitStatus() == QProcess::CrashExit;
  result.exitCode = process.exitCode();
  result.standardOutput = process.readAllStandardOutput();
  result.standardError = process.readAllStandardError();
  return result;
}

QStringList traceFiles(const QString& logDir) {
  return QDir(logDir).entryList({"LumoDetector_*.log"}, QDir::Files, QDir::Name);
}

}  // namespace lumo::testkit
