#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace lumo::testkit {

// A fresh per-user root for one test: LUMO_HOME points at it while the
// object lives, and the previous value comes back afterwards.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  QString path() const { return dir_.path(); }
  QString folder(const char* leaf) const { return dir_.path() + "/" + leaf; }
  QString configDir() const { return folder("config"); }
  QString logDir() const { return folder("logs"); }

 private:
  QTemporaryDir dir_;
  QByteArray previous_;
  bool hadPrevious_ = false;
};

// Reads a whole file; empty when it cannot be read.
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& contents);

}  // namespace lumo::testkit
