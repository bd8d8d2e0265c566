#include "tests/kit/Subreaper.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>

#include "tests/kit/TempHome.h"

namespace lumo::testkit {

bool becomeSubreaper() { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

QStringList childProcesses() {
  QStringList found;
  const QByteArray parent = "\nPPid:\t" + QByteArray::number(getpid()) + "\n";
  for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    pid.toInt(&numeric);
    if (!numeric || !readFile("/proc/" + pid + "/status").contains(parent)) continue;
    QByteArray command = readFile("/proc/" + pid + "/cmdline");
    command.replace('\0', ' ');
    found << pid + " " + QString::fromUtf8(command.trimmed());
  }
  return found;
}

void endChildProcesses(const QStringList& children) {
  for (const QString& entry : children) {
    const pid_t pid = entry.section(' ', 0, 0).toInt();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

QStringList endLeftChildren() {
  const QStringList left = childProcesses();
  endChildProcesses(left);
  return left;
}

}  // namespace lumo::testkit
