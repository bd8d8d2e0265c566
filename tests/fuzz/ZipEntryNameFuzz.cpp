// The entry-name check of the streaming unzip: an accepted name lands inside
// its folder, and every name that would not is refused. Input: one name as
// stored in an archive.
#include <QDir>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drivercheck/ZipExtractor.h"

namespace {

[[noreturn]] void broken(const char* what, const std::string& name) {
  std::string shown;
  for (const unsigned char c : name) {
    char hex[8];
    if (c < 0x20 || c >= 0x7f) std::snprintf(hex, sizeof hex, "\\x%02x", c), shown += hex;
    else shown += static_cast<char>(c);
  }
  std::fprintf(stderr, "zip_entry_name_fuzz: %s: \"%s\"\n", what, shown.c_str());
  std::abort();
}

// Bytes no target file system may see in a name: they separate, root or redirect
// a path on Windows, or are control bytes.
bool hasForbiddenByte(const std::string& name) {
  for (const unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x10000) return -1;  // longer than a name field can be
  const std::string stored(reinterpret_cast<const char*>(data), size);
  std::string landing = "(untouched)";
  const bool accepted = ZipExtractor::acceptEntryName(stored, landing);

  // Where the entry goes: the stored name without a folder's one trailing '/'.
  const std::string expectedLanding =
      !stored.empty() && stored.back() == '/' ? stored.substr(0, stored.size() - 1) : stored;
  if (landing != expectedLanding) broken("landing is not the stored name", stored);

  // The canonical check: joined to a folder and cleaned, the path is unchanged
  // and still inside the folder.
  const QString base = QStringLiteral("/fuzz/base");
  // Only a name the file APIs give back byte for byte can be found and removed later.
  const QByteArray raw = QByteArray::fromStdString(landing);
  const QString decoded = QFile::decodeName(raw);
  const bool addressable = QFile::encodeName(decoded) == raw;
  const QString joined = base + QLatin1Char('/') + decoded;
  const QString cleaned = QDir::cleanPath(joined);
  const bool inside = !landing.empty() && landing.front() != '/' && cleaned == joined &&
                      cleaned.startsWith(base + QLatin1Char('/')) && cleaned.size() > base.size() + 1;
  const bool canonical = inside && addressable && !hasForbiddenByte(landing);

  if (accepted && !canonical) broken("accepted a name that leaves its folder or is not plain", stored);
  if (!accepted && canonical) broken("refused a plain name inside its folder", stored);
  if (accepted) {
    // Once accepted, a name stays so: its landing stored as a folder is the same entry.
    std::string again;
    if (!ZipExtractor::acceptEntryName(landing + "/", again) || again != landing)
      broken("a folder of an accepted name is refused", stored);
  }
  return 0;
}
