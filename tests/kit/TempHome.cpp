#include "tests/kit/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace lumo::testkit {

TempHome::TempHome() : dir_(QDir::tempPath() + "/lumo-test-XXXXXX") {
  if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary LUMO_HOME");
  hadPrevious_ = qEnvironmentVariableIsSet("LUMO_HOME");
  previous_ = qgetenv("LUMO_HOME");
  qputenv("LUMO_HOME", dir_.path().toUtf8());
}

TempHome::~TempHome() {
  if (hadPrevious_) qputenv("LUMO_HOME", previous_);
  else qunsetenv("LUMO_HOME");
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& contents) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(contents) != contents.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

}  // namespace lumo::testkit
