#include "tests/kit/ProgramRun.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

namespace lumo::testkit {

QString binDir() { return QStringLiteral(LUMO_TEST_BIN_DIR); }
QString programPath() { return binDir() + "/lumodetector"; }
QString machineProfile(const QString& name) { return QStringLiteral(LUMO_TEST_SOURCE_DIR) + "/testbed/machines/" + name + ".json"; }
QString testDataPath(const QString& relative) { return QStringLiteral(LUMO_TEST_SOURCE_DIR) + "/tests/" + relative; }

RunResult ProgramRun::run() const {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  if (!home.isEmpty()) env.insert("LUMO_HOME", home);
  if (!profile.isEmpty()) env.insert("LUMO_MACHINE_PROFILE", profile);
  for (auto it = environment.begin(); it != environment.end(); ++it) {
    if (it.value().isEmpty()) env.remove(it.key());
    else env.insert(it.key(), it.value());
  }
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
