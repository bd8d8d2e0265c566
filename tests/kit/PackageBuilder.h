#pragma once

#include <QString>
#include <QStringList>

namespace lumo::testkit {

// The three kinds of driver package a driver list can offer.
enum class PackageKind { Exe, Zip, ZipExe };

struct BuiltPackage {
  QString path;  // empty when the package could not be built
  qint64 size = 0;
  QString md5;          // lower-case hexadecimal, as the driver record carries it
  QString sha256;       // lower-case hexadecimal
  QString packageType;  // the record's "package_type": "exe", "zip", "zip_exe"
  // The record's "inf_file": the INF (zip) or the installer (zip_exe) inside
  // the package, relative to its root, '/'-separated; empty for exe.
  QString infFile;
  QStringList entries;  // zips: every entry name, in archive order
};

// Builds driver packages in `folder` at test time:
// - exe: a copy of the installer stand-in, executable;
// - zip: an INF with the driver files it names, in folders;
// - zip_exe: the installer stand-in under a setup name, with its data files.
// The installer stand-in inside behaves as the machine profile's "installer"
// section says.
class PackageBuilder {
 public:
  explicit PackageBuilder(QString folder);

  // `fileName` defaults to a name of the kind (driver_setup.exe, driver_inf.zip,
  // driver_setup.zip); an existing file is replaced.
  BuiltPackage build(PackageKind kind, const QString& fileName = {}) const;

  // build/bin/driver_installer_standin
  static QString installerPath();
  static QString typeText(PackageKind kind);

 private:
  QString folder_;
};

}  // namespace lumo::testkit
