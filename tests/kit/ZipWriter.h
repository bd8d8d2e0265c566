#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <string>

namespace lumo::testkit {

// Writes a zip archive for tests. Entry names go into the archive exactly as
// given, so archives with hostile names ("../x", "C:\\x", "/etc/x") can be
// made. Entries carry Unix modes in their external attributes (made by Unix),
// as an archiver on Linux writes them. Every call after a failure, or after
// close(), answers false.
class ZipWriter {
 public:
  explicit ZipWriter(const QString& path);
  ~ZipWriter();  // closes the archive if close() was not called
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A regular file (mode 0644), deflated or stored.
  bool addFile(const std::string& name, const QByteArray& data, bool compress = true);
  // A regular file with the given Unix permission bits (0755 for an executable).
  bool addFileWithMode(const std::string& name, const QByteArray& data, std::uint32_t permissions,
                       bool compress = true);
  // A folder entry; a trailing "/" is added when the name lacks one.
  bool addFolder(const std::string& name);
  // A symbolic link entry whose stored data is the link target.
  bool addSymlink(const std::string& name, const std::string& target);
  // Writes the central directory; the archive is complete only after this.
  bool close();

 private:
  bool addEntry(const std::string& name, const QByteArray& data, std::uint32_t unixMode, bool compress);

  void* zip_ = nullptr;
  bool failed_ = false;
};

}  // namespace lumo::testkit
