#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "drivercheck/FileDigest.h"
#include "drivercheck/ZipExtractor.h"
#include "tests/kit/FileSizeLimit.h"

// The streaming unzip over archives built here, hostile ones included, and the package digest.

namespace {

constexpr unsigned kMadeOnUnix = (3u << 8) | 20u;

struct Item {
  std::string name;
  QByteArray data;
  int method = Z_DEFLATED;
  unsigned unixMode = 0;  // 0: made on MS-DOS, no mode
  bool zip64 = false;
  const char* password = nullptr;
};

bool writeZip(const QString& path, const std::vector<Item>& items) {
  zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const Item& item : items) {
    zip_fileinfo info{};
    info.external_fa = static_cast<uLong>(item.unixMode) << 16;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(item.data.constData()), static_cast<uInt>(item.data.size()));
    ok = ok && zipOpenNewFileInZip4_64(zip, item.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, item.method,
                                       item.method ? Z_BEST_SPEED : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                       Z_DEFAULT_STRATEGY, item.password, crc, item.unixMode ? kMadeOnUnix : 0, 0,
                                       item.zip64 ? 1 : 0) == ZIP_OK;
    for (qsizetype at = 0; ok && at < item.data.size(); at += 1 << 20) {
      const auto n = static_cast<unsigned>(std::min<qsizetype>(1 << 20, item.data.size() - at));
      ok = zipWriteInFileInZip(zip, item.data.constData() + at, n) == ZIP_OK;
    }
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

void putLe(QByteArray& bytes, qsizetype at, quint32 value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Overwrites a field of the first entry's local header and of its central record.
void patchHeaders(const QString& path, int localOffset, int centralOffset, quint32 value, int width) {
  QByteArray bytes = readAll(path);
  const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
  ASSERT_TRUE(bytes.startsWith("PK\x03\x04") && central > 0);
  putLe(bytes, localOffset, value, width);
  putLe(bytes, central + centralOffset, value, width);
  writeBytes(path, bytes);
}

// Each occurrence (a name sits in its local header and its central record).
void replaceAll(const QString& path, const QByteArray& from, const QByteArray& to) {
  QByteArray bytes = readAll(path);
  ASSERT_TRUE(bytes.contains(from));
  writeBytes(path, bytes.replace(from, to));
}

QByteArray randomBytes(qsizetype size, unsigned seed) {
  std::mt19937 gen(seed);
  QByteArray out(size, Qt::Uninitialized);
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

// Everything under `root`, links not followed.
QStringList tree(const QString& root) {
  QStringList out;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
  out.sort();
  return out;
}

struct Outcome {
  ZipResult result;
  std::vector<ZipProgress> reports;
  std::vector<ZipEntryDigest> digests;
};

Outcome extract(const QString& zipPath, const QString& dir, std::uint64_t maxBytes = ZipExtractor::kDefaultMaxBytes,
            std::uint64_t maxEntries = ZipExtractor::kDefaultMaxEntries) {
  ZipExtractor zip(maxBytes, maxEntries);
  Outcome run;
  run.result = zip.OpenZip(zipPath);
  if (run.result.ok()) run.result = zip.SetUnzipBaseDir(dir);
  if (run.result.ok()) run.result = zip.UnzipAll([&](const ZipProgress& p) { run.reports.push_back(p); });
  run.digests = zip.entryDigests();
  return run;
}

class ZipExtractorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root.isValid()); }
  QString archive() const { return root.filePath("package.zip"); }
  QString out() const { return root.filePath("unzip/package"); }
  QTemporaryDir root;
};

TEST_F(ZipExtractorTest, ExtractsWhatTheArchiveHolds) {
  const QByteArray big = randomBytes(9 * 1024 * 1024 + 5, 1) + QByteArray(3 * 1024 * 1024, 'z');
  struct Case {
    const char* name;
    std::vector<Item> items;
    QStringList tree;  // what the folder holds afterwards
  };
  const Case cases[] = {
      {"empty archive", {}, {}},
      {"folders, nested files, stored and deflated, empty file, zip64, non-ASCII",
       {{"drivers/", {}},
        {"drivers/inf/display.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n"},
        {"drivers/bin/stored.bin", randomBytes(70000, 2), 0},
        {"setup.exe", big, Z_DEFLATED, 0100755},
        {"empty.txt", {}},
        {"deep/a/b/c/d.txt", "deep", Z_DEFLATED, 0, true},
        {"caf\xc3\xa9/notes.txt", "utf-8 name"}},
       {"caf\xc3\xa9", "caf\xc3\xa9/notes.txt", "deep", "deep/a", "deep/a/b", "deep/a/b/c", "deep/a/b/c/d.txt",
        "drivers", "drivers/bin", "drivers/bin/stored.bin", "drivers/inf", "drivers/inf/display.inf", "empty.txt",
        "setup.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeZip(archive(), c.items));
    const Outcome run = extract(archive(), out());
    ASSERT_TRUE(run.result.ok()) << run.result.code << " " << run.result.itemName.toStdString();
    // No temporary names are left beside the files.
    EXPECT_EQ(tree(out()), c.tree);
    std::uint64_t total = 0;
    std::uint64_t files = 0;
    for (const Item& item : c.items) {
      if (item.name.back() == '/') continue;
      total += static_cast<std::uint64_t>(item.data.size());
      const QString path = out() + "/" + QString::fromStdString(item.name);
      EXPECT_EQ(readAll(path), item.data) << item.name;
      EXPECT_EQ(QFileInfo(path).isExecutable(), (item.unixMode & 0111) != 0) << item.name;
      // Each file's digest, in archive order, hashed as it streamed.
      ASSERT_LT(files, run.digests.size());
      EXPECT_EQ(run.digests[files].name, item.name);
      EXPECT_EQ(run.digests[files].sha256, QCryptographicHash::hash(item.data, QCryptographicHash::Sha256))
          << item.name;
      ++files;
    }
    EXPECT_EQ(run.digests.size(), files);
    ASSERT_FALSE(run.reports.empty());
    EXPECT_EQ(run.reports.back().entriesDone, c.items.size());
    EXPECT_EQ(run.reports.back().entriesTotal, c.items.size());
    EXPECT_EQ(run.reports.back().bytesDone, total);
    EXPECT_EQ(run.reports.back().bytesTotal, total);
    for (std::size_t i = 1; i < run.reports.size(); ++i) {
      EXPECT_GE(run.reports[i].bytesDone, run.reports[i - 1].bytesDone);
      EXPECT_GE(run.reports[i].entriesDone, run.reports[i - 1].entriesDone);
    }
    // The big entry reports while it streams, not only when it ends.
    if (files > 0) {
      EXPECT_GT(run.reports.size(), c.items.size() + 2);
    }
    QDir(root.filePath("unzip")).removeRecursively();
  }
}

// Each archive fails; the folder the extractor made is gone again and nothing
// appeared anywhere else. A refusal of the first pass comes before any write.
TEST_F(ZipExtractorTest, RefusesOrFailsLeavingTheDiskAsItWas) {
  const QString outside = root.filePath("escaped.txt");
  const Item good{"ok/first.txt", "a good entry before the bad one"};
  using Make = std::function<void(const QString&)>;
  const auto plain = [](std::vector<Item> items) -> Make {
    return [items](const QString& path) { ASSERT_TRUE(writeZip(path, items)); };
  };
  const auto bad = [&](std::string name) { return plain({good, {std::move(name), "evil"}}); };
  struct Case {
    const char* name;
    Make make;
    ZipStep step;
    int code;
    std::uint64_t maxBytes = ZipExtractor::kDefaultMaxBytes;
    std::uint64_t maxEntries = ZipExtractor::kDefaultMaxEntries;
  };
  const std::vector<Case> cases = {
      {"parent component", bad("../escaped.txt"), ZipStep::kGetItem, kZipUnsafeName},
      {"parent inside the path", bad("ok/../../escaped.txt"), ZipStep::kGetItem, kZipUnsafeName},
      {"absolute", bad(QFile::encodeName(outside).toStdString()), ZipStep::kGetItem, kZipUnsafeName},
      {"drive letter", bad("C:\\escaped.txt"), ZipStep::kGetItem, kZipUnsafeName},
      {"drive-relative", bad("C:escaped.txt"), ZipStep::kGetItem, kZipUnsafeName},
      {"backslashes", bad("ok\\..\\..\\escaped.txt"), ZipStep::kGetItem, kZipUnsafeName},
      {"control byte", bad("ok/a\x01" "b.txt"), ZipStep::kGetItem, kZipUnsafeName},
      {"dot component", bad("./escaped.txt"), ZipStep::kGetItem, kZipUnsafeName},
      {"empty component", bad("ok//escaped.txt"), ZipStep::kGetItem, kZipUnsafeName},
      // Names Qt cannot decode: the cache cleaner could neither see nor remove such a file.
      {"name that is not UTF-8", bad("ok/\xd2\xd1\xd0" "escaped.txt"), ZipStep::kGetItem, kZipUnsafeName},
      {"overlong encoding of a slash", bad("ok\xc0\xaf" "escaped.txt"), ZipStep::kGetItem, kZipUnsafeName},
      {"NUL in the name",
       [&](const QString& path) {
         ASSERT_TRUE(writeZip(path, {good, {"evilXname.txt", "x"}}));
         replaceAll(path, "evilXname", QByteArray("evil\0name", 9));
       },
       ZipStep::kGetItem, kZipUnsafeName},
      {"symbolic link", plain({good, {"link", "../../..", 0, 0120777}}), ZipStep::kGetItem, kZipSpecialEntry},
      {"fifo", plain({good, {"pipe", {}, 0, 010644}}), ZipStep::kGetItem, kZipSpecialEntry},
      {"same name in another case", plain({good, {"OK/First.TXT", "again"}}), ZipStep::kGetItem, kZipNameClash},
      {"file where a folder goes", plain({good, {"ok/first.txt/inner", "x"}}), ZipStep::kGetItem, kZipNameClash},
      {"encrypted entry", plain({good, {"secret.txt", "hidden", Z_DEFLATED, 0, false, "pw"}}), ZipStep::kGetItem,
       kZipUnsupported},
      {"unknown method",
       [&](const QString& path) {
         ASSERT_TRUE(writeZip(path, {{"lzma.bin", "payload", 0}}));
         patchHeaders(path, 8, 10, 14, 2);
       },
       ZipStep::kGetItem, kZipUnsupported},
      {"too many entries", plain({good, {"2", "x"}, {"3", "x"}, {"4", "x"}}), ZipStep::kGetItem,
       kZipTooManyEntries, ZipExtractor::kDefaultMaxBytes, 3},
      {"zip bomb over the size bound", plain({good, {"bomb.bin", QByteArray(4 << 20, '\0')}}), ZipStep::kGetItem,
       kZipTooLarge, 1 << 20},
      // The header says 1000 bytes; the data inflates to 4 MiB. Inflating stops
      // at what was declared, and the CRC of the whole gives the lie away.
      {"zip bomb with a lying size",
       [&](const QString& path) {
         ASSERT_TRUE(writeZip(path, {{"bomb.bin", QByteArray(4 << 20, '\0')}, good}));
         patchHeaders(path, 22, 24, 1000, 4);
       },
       ZipStep::kUnzipItem, kZipCrc, 1 << 20},
      // What overlapping entries that share one piece of compressed data look like: together
      // they claim more compressed bytes than the whole archive has.
      {"more compressed data claimed than the archive holds",
       [&](const QString& path) {
         ASSERT_TRUE(writeZip(path, {{"bomb.bin", QByteArray(1 << 20, '\0')}, good}));
         patchHeaders(path, 18, 20, static_cast<quint32>(QFileInfo(path).size()), 4);
       },
       ZipStep::kGetItem, kZipTooLarge},
      {"data shorter than declared",
       [&](const QString& path) {
         ASSERT_TRUE(writeZip(path, {{"short.bin", randomBytes(1000, 3)}, good}));
         patchHeaders(path, 22, 24, 5000, 4);
       },
       ZipStep::kUnzipItem, kZipCorrupt},
      {"CRC mismatch",
       [&](const QString& path) {
         const QByteArray data = randomBytes(50000, 4);
         ASSERT_TRUE(writeZip(path, {good, {"flipped.bin", data, 0}}));
         QByteArray bytes = readAll(path);
         const qsizetype at = bytes.indexOf(data);
         ASSERT_GT(at, 0);
         bytes[at + 25000] = static_cast<char>(bytes[at + 25000] ^ 0x40);
         writeBytes(path, bytes);
       },
       ZipStep::kUnzipItem, kZipCrc},
      {"truncated archive",
       [&](const QString& path) {
         ASSERT_TRUE(writeZip(path, {good, {"big.bin", randomBytes(100000, 5)}}));
         writeBytes(path, readAll(path).left(60000));
       },
       ZipStep::kOpen, kZipOpen},
      {"not an archive", [](const QString& path) { writeBytes(path, "just text, no zip here"); }, ZipStep::kOpen,
       kZipOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(archive());
    c.make(archive());
    const QStringList before = tree(root.path());
    const Outcome run = extract(archive(), out(), c.maxBytes, c.maxEntries);
    EXPECT_EQ(run.result.step, c.step);
    EXPECT_EQ(run.result.code, c.code) << run.result.itemName.toStdString();
    if (c.step == ZipStep::kGetItem) {
      if (c.code != kZipTooManyEntries) {
        EXPECT_FALSE(run.result.itemName.isEmpty());
      }
      EXPECT_TRUE(run.reports.empty());  // refused before the first write
    }
    for (const ZipProgress& p : run.reports) EXPECT_LE(p.bytesDone, c.maxBytes);
    EXPECT_EQ(tree(root.path()), before);
    EXPECT_FALSE(QFileInfo::exists(root.filePath("unzip")));
    EXPECT_TRUE(run.digests.empty()) << "no digest vouches for a file that is gone";
  }
  ASSERT_FALSE(QFileInfo::exists(outside));
}

TEST_F(ZipExtractorTest, MissingArchiveGivesTheSystemReason) {
  const Outcome run = extract(root.filePath("absent.zip"), out());
  EXPECT_EQ(run.result.step, ZipStep::kOpen);
  EXPECT_EQ(run.result.code, kZipOpen);
  EXPECT_EQ(run.result.sysErrCode, ENOENT);
  EXPECT_FALSE(QFileInfo::exists(out()));
}

// What already stands in the folder is neither followed nor replaced.
TEST_F(ZipExtractorTest, ExistingLinksAndFilesInTheFolderBlockTheEntry) {
  const QString elsewhere = root.filePath("elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  const QString victim = elsewhere + "/victim.txt";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string entry;
  };
  const Case cases[] = {
      {"link to a folder outside", [&] { ASSERT_TRUE(QFile::link(elsewhere, out() + "/sub")); }, "sub/x.txt"},
      {"link to a file outside", [&] { ASSERT_TRUE(QFile::link(victim, out() + "/x.txt")); }, "x.txt"},
      {"dangling link", [&] { ASSERT_TRUE(QFile::link(elsewhere + "/none", out() + "/sub")); }, "sub/x.txt"},
      {"a file already there", [&] { writeBytes(out() + "/x.txt", "earlier"); }, "x.txt"},
      {"a file where a folder goes", [&] { writeBytes(out() + "/sub", "earlier"); }, "sub/x.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(out()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(out()));
    writeBytes(victim, "untouched");
    c.prepare();
    ASSERT_TRUE(writeZip(archive(), {{"first/a.txt", "a"}, {c.entry, "written through"}}));
    const QStringList before = tree(root.path());
    const Outcome run = extract(archive(), out());
    EXPECT_EQ(run.result.step, ZipStep::kUnzipItem);
    EXPECT_EQ(run.result.code, kZipPathBlocked);
    EXPECT_EQ(tree(root.path()), before);
    EXPECT_EQ(readAll(victim), "untouched");
    EXPECT_EQ(tree(elsewhere), QStringList{"victim.txt"});
  }
}

using lumo::testkit::FileSizeLimit;

TEST_F(ZipExtractorTest, AFailingWriteRemovesWhatThisRunWrote) {
  ASSERT_TRUE(writeZip(archive(), {{"a/small.txt", "fits"}, {"a/b/large.bin", randomBytes(1 << 20, 6)}}));
  ASSERT_TRUE(QDir().mkpath(out()));
  writeBytes(out() + "/keep.txt", "the caller's own file");
  Outcome run;
  {
    FileSizeLimit limit(256 * 1024);
    ASSERT_TRUE(limit.ok());
    run = extract(archive(), out());
  }
  EXPECT_EQ(run.result.step, ZipStep::kUnzipItem);
  EXPECT_EQ(run.result.code, kZipWrite);
  EXPECT_EQ(run.result.sysErrCode, EFBIG);
  EXPECT_EQ(run.result.itemName, "a/b/large.bin");
  EXPECT_EQ(tree(out()), QStringList{"keep.txt"});
}

TEST_F(ZipExtractorTest, CancelFromAnotherThreadStopsAndCleansUp) {
  ASSERT_TRUE(writeZip(archive(), {{"first.txt", "one"}, {"big/zeros.bin", QByteArray(48 << 20, '\0')}}));
  ZipExtractor zip;
  ASSERT_TRUE(zip.OpenZip(archive()).ok());
  ASSERT_TRUE(zip.SetUnzipBaseDir(out()).ok());
  std::promise<void> streaming;
  std::promise<void> cancelled;
  std::future<void> cancelledFuture = cancelled.get_future();
  bool first = true;
  std::thread canceller([&, started = streaming.get_future()]() mutable {
    started.wait();
    zip.Cancel();
    cancelled.set_value();
  });
  // Hold the extraction inside the big entry until the other thread has cancelled.
  const ZipResult result = zip.UnzipAll([&](const ZipProgress& p) {
    if (first && p.entriesDone == 1 && p.bytesDone > 3) {
      first = false;
      streaming.set_value();
      cancelledFuture.wait();
    }
  });
  canceller.join();
  EXPECT_FALSE(first);
  EXPECT_EQ(result.step, ZipStep::kUnzipItem);
  EXPECT_EQ(result.code, kZipCancelled);
  EXPECT_EQ(result.itemName, "big/zeros.bin");
  EXPECT_FALSE(QFileInfo::exists(root.filePath("unzip")));

  // A cancel before the start holds too.
  ZipExtractor early;
  early.Cancel();
  ASSERT_TRUE(early.OpenZip(archive()).ok());
  ASSERT_TRUE(early.SetUnzipBaseDir(out()).ok());
  EXPECT_EQ(early.UnzipAll().code, kZipCancelled);
  EXPECT_FALSE(QFileInfo::exists(root.filePath("unzip")));
}

// --- digest -------------------------------------------------------------------

TEST(FileDigestTest, KnownVectorsAndMd5sum) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    QByteArray data;
    QString md5;     // empty: ask md5sum
    QString sha256;  // empty: Qt's own over the whole data
  };
  const Case cases[] = {
      {"empty", {}, "d41d8cd98f00b204e9800998ecf8427e",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"over several chunks", randomBytes(3 * FileDigest::kChunkBytes + 7, 7), {}, {}},
  };
  const QString md5sum = QStandardPaths::findExecutable("md5sum");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(c.name);
    writeBytes(path, c.data);
    QString expected = c.md5;
    if (expected.isEmpty()) {
      if (md5sum.isEmpty()) {
        std::printf("md5sum is not installed: %s is checked against itself only\n", c.name);
        expected = QString::fromLatin1(QCryptographicHash::hash(c.data, QCryptographicHash::Md5).toHex());
      } else {
        QProcess p;
        p.start(md5sum, {path});
        ASSERT_TRUE(p.waitForFinished(60000));
        expected = QString::fromLatin1(p.readAllStandardOutput().left(32));
      }
    }
    const DigestResult result = FileDigest().Md5(path);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.hex, expected);
    EXPECT_TRUE(result.sha256.isEmpty()) << "only what was asked for";
    const QString sha256 =
        c.sha256.isEmpty() ? QString::fromLatin1(QCryptographicHash::hash(c.data, QCryptographicHash::Sha256).toHex())
                           : c.sha256;
    const DigestResult both = FileDigest().Compute(path, FileDigest::kMd5 | FileDigest::kSha256);
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(both.hex, expected);
    EXPECT_EQ(both.sha256, sha256);
  }
}

TEST(FileDigestTest, UnreadableOrCancelledIsNoDigest) {
  QTemporaryDir dir;
  writeBytes(dir.filePath("package.exe"), "data");
  struct Case {
    const char* name;
    QString path;
    DigestResult::Status status;
    int sysErrCode;
  };
  const Case cases[] = {
      {"missing", dir.filePath("absent.exe"), DigestResult::kUnreadable, ENOENT},
      {"a folder", dir.path(), DigestResult::kUnreadable, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DigestResult result = FileDigest().Md5(c.path);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.sysErrCode, c.sysErrCode);
    EXPECT_TRUE(result.hex.isEmpty());
  }
  FileDigest cancelled;
  cancelled.Cancel();
  const DigestResult result = cancelled.Md5(dir.filePath("package.exe"));
  EXPECT_EQ(result.status, DigestResult::kCancelled);
  EXPECT_TRUE(result.hex.isEmpty());
}

}  // namespace
