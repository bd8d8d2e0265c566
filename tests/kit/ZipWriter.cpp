/*
 * Wraps a minizip handle so that each add call goes through addEntry. addEntry opens an entry
 * carrying a Unix mode, writes its data in 1 MiB chunks, then closes the entry. Any failed entry
 * sets failed_, so later adds return false and close() reports the failure. close() nulls the
 * handle, so the destructor does not close the archive a second time.
 */
#include "tests/kit/ZipWriter.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>

namespace lumo::testkit {

namespace {

// Version made by: Unix (3), zip format version 2.0, so readers take the mode from the high
// half of the external attributes.
constexpr uLong kMadeByUnix = (3u << 8) | 20u;
// The MS-DOS directory bit in the low byte, set beside the Unix mode for folder entries.
constexpr uLong kMsDosFolderAttribute = 0x10;
// zipWriteInFileInZip takes an unsigned length, so large data is written in slices of at most 1
// MiB.
constexpr unsigned kChunk = 1u << 20;

}  // namespace

ZipWriter::ZipWriter(const QString& path) {
  const QByteArray native = path.toLocal8Bit();
  zip_ = zipOpen64(native.constData(), APPEND_STATUS_CREATE);
  failed_ = zip_ == nullptr;
}

ZipWriter::~ZipWriter() {
  if (zip_) zipClose(static_cast<zipFile>(zip_), nullptr);
}

bool ZipWriter::addEntry(const std::string& name, const QByteArray& data, std::uint32_t unixMode, bool compress) {
  if (failed_ || !zip_) return false;
  zip_fileinfo info{};
  // A fixed time keeps archives of the same entries byte for byte alike.
  info.tmz_date.tm_year = 2024;
  info.tmz_date.tm_mon = 0;
  info.tmz_date.tm_mday = 15;
  info.tmz_date.tm_hour = 12;
  // The Unix mode fills the high 16 bits; for example, a regular 0644 file gives 0100644 << 16.
  info.external_fa = (static_cast<uLong>(unixMode) << 16) | (S_ISDIR(unixMode) ? kMsDosFolderAttribute : 0);
  // Entries of 0xFFFFFFFF bytes or more need zip64 sizes.
  const bool zip64 = static_cast<quint64>(data.size()) >= 0xFFFFFFFFull;
  auto* zip = static_cast<zipFile>(zip_);
  bool ok = zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    compress ? Z_DEFLATED : 0, compress ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS,
                                    DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, 0,
                                    zip64 ? 1 : 0) == ZIP_OK;
  for (qsizetype done = 0; ok && done < data.size(); done += kChunk) {
    const unsigned length = static_cast<unsigned>(std::min<qsizetype>(kChunk, data.size() - done));
    ok = zipWriteInFileInZip(zip, data.constData() + done, length) == ZIP_OK;
  }
  // The entry is closed even after a failed write, and an earlier write failure still makes ok
  // false.
  ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
  failed_ = !ok;
  return ok;
}

bool ZipWriter::addFile(const std::string& name, const QByteArray& data, bool compress) {
  return addEntry(name, data, S_IFREG | 0644, compress);
}

bool ZipWriter::addFileWithMode(const std::string& name, const QByteArray& data, std::uint32_t permissions,
                                bool compress) {
  // Masking to 07777 keeps the permission, setuid, setgid and sticky bits, and drops any file type
  // bits the caller passes.
  return addEntry(name, data, S_IFREG | (permissions & 07777), compress);
}

bool ZipWriter::addFolder(const std::string& name) {
  // An empty name becomes "/".
  const std::string folder = !name.empty() && name.back() == '/' ? name : name + "/";
  return addEntry(folder, {}, S_IFDIR | 0755, false);
}

bool ZipWriter::addSymlink(const std::string& name, const std::string& target) {
  return addEntry(name, QByteArray::fromStdString(target), S_IFLNK | 0777, false);
}

bool ZipWriter::close() {
  if (!zip_) return false;
  const bool ok = zipClose(static_cast<zipFile>(zip_), nullptr) == ZIP_OK;
  zip_ = nullptr;
  return ok && !failed_;
}

}  // namespace lumo::testkit
