#include "tests/kit/PackageBuilder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <utility>
#include <vector>

#include "tests/kit/ProgramRun.h"
#include "tests/kit/ZipWriter.h"

namespace lumo::testkit {

namespace {

constexpr char kInfName[] = "Display/lumo_display.inf";
constexpr char kSetupName[] = "Setup/setup.exe";

QByteArray infText() {
  return "[Version]\r\nSignature=\"$WINDOWS NT$\"\r\nClass=Display\r\nDriverVer=03/01/2024,31.0.15.5222\r\n\r\n"
         "[SourceDisksFiles]\r\nlumo_kmd.sys=1\r\nlumo_umd64.dll=1\r\n";
}

// Sizes differ so that a reader mixing entries up shows it.
QByteArray filler(char seed, int size) {
  QByteArray data(size, '\0');
  for (int i = 0; i < size; ++i) data[i] = static_cast<char>(seed + i * 7 % 251);
  return data;
}

bool digestOf(const QString& path, BuiltPackage& package) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = file.readAll();
  if (data.size() != file.size()) return false;
  package.path = path;
  package.size = file.size();
  package.md5 = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
  package.sha256 = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
  return true;
}

// Entries go into `entries` as written; false at the first failure.
bool addAll(ZipWriter& zip, const std::vector<std::pair<std::string, QByteArray>>& files, QStringList& entries) {
  for (const auto& [name, data] : files) {
    const bool folder = name.back() == '/';
    if (!(folder ? zip.addFolder(name) : zip.addFile(name, data))) return false;
    entries << QString::fromStdString(name);
  }
  return true;
}

}  // namespace

PackageBuilder::PackageBuilder(QString folder) : folder_(std::move(folder)) {}

QString PackageBuilder::installerPath() { return binDir() + "/driver_installer_standin"; }

QString PackageBuilder::typeText(PackageKind kind) {
  switch (kind) {
    case PackageKind::Exe:
      return "exe";
    case PackageKind::Zip:
      return "zip";
    case PackageKind::ZipExe:
      return "zip_exe";
  }
  return {};
}

BuiltPackage PackageBuilder::build(PackageKind kind, const QString& fileName) const {
  static const char* const kDefaultNames[] = {"driver_setup.exe", "driver_inf.zip", "driver_setup.zip"};
  const QString name = fileName.isEmpty() ? QString::fromLatin1(kDefaultNames[static_cast<int>(kind)]) : fileName;
  const QString path = QDir(folder_).filePath(name);
  QDir().mkpath(folder_);
  QFile::remove(path);

  BuiltPackage package;
  package.packageType = typeText(kind);
  if (kind == PackageKind::Exe) {
    // QFile::copy keeps the permissions, so the copy stays executable.
    if (!QFile::copy(installerPath(), path) || !digestOf(path, package)) return {};
    return package;
  }

  QStringList entries;
  ZipWriter zip(path);
  bool ok;
  if (kind == PackageKind::Zip) {
    package.infFile = kInfName;
    ok = addAll(zip,
                {{"Display/", {}},
                 {kInfName, infText()},
                 {"Display/lumo_kmd.sys", filler('k', 6000)},
                 {"Display/x64/", {}},
                 {"Display/x64/lumo_umd64.dll", filler('u', 9000)},
                 {"readme.txt", "Graphics driver package built for tests.\n"}},
                entries);
  } else {
    package.infFile = kSetupName;
    QFile installer(installerPath());
    ok = installer.open(QIODevice::ReadOnly) && addAll(zip, {{"Setup/", {}}}, entries) &&
         zip.addFileWithMode(kSetupName, installer.readAll(), 0755);
    if (ok) {
      entries << kSetupName;
      ok = addAll(zip,
                  {{"Setup/data/", {}},
                   {"Setup/data/lumo_display.inf", infText()},
                   {"Setup/data/lumo_kmd.sys", filler('k', 6000)}},
                  entries);
    }
  }
  ok = zip.close() && ok;
  if (!ok || !digestOf(path, package)) return {};
  package.entries = entries;
  return package;
}

}  // namespace lumo::testkit
