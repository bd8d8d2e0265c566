// A whole archive through the streaming unzip into a private folder. Whatever
// the archive holds, nothing lands outside the base folder, nothing there is
// a link or a half-written file, the bounds hold, and a failed run leaves the
// disk as it was. Input: the archive file.
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drivercheck/ZipExtractor.h"

namespace {

constexpr std::uint64_t kMaxBytes = 1 << 20;
constexpr std::uint64_t kMaxEntries = 64;

QTemporaryDir* g_root = nullptr;

// The private folder of this process, in memory where the system offers that:
// thousands of small writes a second would otherwise wait on the disk.
QTemporaryDir* makePrivateFolder() {
  const QFileInfo memory(QStringLiteral("/dev/shm"));
  const QString parent = memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
  static QTemporaryDir folder(parent + QStringLiteral("/zip_archive_fuzz-XXXXXX"));
  return &folder;
}

[[noreturn]] void broken(const char* what, const QString& detail = {}) {
  std::fprintf(stderr, "zip_archive_fuzz: %s%s%s\n", what, detail.isEmpty() ? "" : ": ", qPrintable(detail));
  std::abort();
}

// Everything below `dir`, relative to it, links not followed.
QStringList everything(const QString& dir) {
  QStringList found;
  QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) found << QDir(dir).relativeFilePath(it.next());
  found.sort();
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = makePrivateFolder();
  if (!g_root->isValid()) broken("no temporary folder");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024) return -1;
  const QString root = g_root->path();
  const QString archive = root + QStringLiteral("/package.zip");
  // Two levels the extraction makes itself, so a failure must take both away again.
  const QString base = root + QStringLiteral("/unzip/package");
  {
    QFile file(archive);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
      broken("cannot write the archive");
  }

  ZipResult result;
  std::uint64_t items = 0;
  {
    ZipExtractor zip(kMaxBytes, kMaxEntries);
    result = zip.OpenZip(archive);
    if (result.ok()) {
      if (ZipResult r = zip.SetUnzipBaseDir(base); !r.ok()) broken("base folder refused", QString::number(r.sysErrCode));
      ZipProgress last;
      bool first = true;
      result = zip.UnzipAll([&](const ZipProgress& p) {
        if (p.entriesDone > p.entriesTotal || p.entriesTotal > kMaxEntries) broken("progress past the entry bound");
        if (p.bytesDone > kMaxBytes) broken("progress past the size bound");
        if (!first && (p.entriesDone < last.entriesDone || p.bytesDone < last.bytesDone)) broken("progress went back");
        first = false;
        last = p;
      });
      items = zip.itemCount();
      if (result.ok() && last.entriesDone != items) broken("success before every entry was done");
    }
  }

  const QStringList all = everything(root);
  if (!result.ok()) {
    if (all != QStringList{QStringLiteral("package.zip")}) broken("a failed extraction left something", all.join(' '));
    return 0;
  }
  if (items > kMaxEntries) broken("more entries than the bound");
  std::uint64_t bytes = 0;
  qsizetype files = 0;
  for (const QString& rel : all) {
    if (rel == QStringLiteral("package.zip") || rel == QStringLiteral("unzip") || rel == QStringLiteral("unzip/package"))
      continue;
    if (!rel.startsWith(QStringLiteral("unzip/package/"))) broken("written outside the base folder", rel);
    const std::string inside = QFile::encodeName(rel.mid(14)).toStdString();
    std::string landing;
    if (!ZipExtractor::acceptEntryName(inside, landing) || landing != inside)
      broken("extracted under a name the check refuses", rel);
    if (QFileInfo(rel).fileName().startsWith(QStringLiteral(".lumo-unzip-"))) broken("half-written file left", rel);
    struct stat st {};
    if (::lstat(QFile::encodeName(root + QLatin1Char('/') + rel).constData(), &st) != 0) broken("vanished", rel);
    if (S_ISREG(st.st_mode)) {
      bytes += static_cast<std::uint64_t>(st.st_size);
      ++files;
    } else if (!S_ISDIR(st.st_mode)) {
      broken("extracted something that is neither file nor folder", rel);
    }
  }
  if (bytes > kMaxBytes) broken("more bytes than the bound", QString::number(bytes));
  if (static_cast<std::uint64_t>(files) > items) broken("more files than entries");
  if (!QDir(root + QStringLiteral("/unzip")).removeRecursively()) broken("cannot clear the base folder");
  return 0;
}
