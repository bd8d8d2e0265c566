#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "i18n/PoCatalog.h"

namespace I18n {

// The process's gettext-style layer: the language code, the catalogue folder
// and the PO catalogue of that language. Lines go out through the log
// callback (levels 0 debug, 1 info, 2 warning, 3 error); keys the catalogue
// lacks go to the missing-key callback.
class PoLayer {
 public:
  using LogCallback = std::function<void(int level, const std::string& text)>;
  // Answers a key the catalogue lacks; found = false when nothing had it.
  using MissingCallback = std::function<QString(std::string_view key, bool* found)>;

  static constexpr char kLanguageVariable[] = "i18n_lan";

  static PoLayer& instance();

  void setLogCallback(LogCallback callback);
  void setMissingCallback(MissingCallback callback);

  // The first call takes the language from "i18n_lan" when that is a code of
  // the language table (else from the system's preferred language, else "en")
  // and reads its catalogue; later calls only move the search folder and read
  // the catalogue from there. The environment itself is never changed.
  void init(const QString& folder);
  bool initialised() const;
  QString code() const;

  // Reads the catalogue of `code`. False for an empty code, a code outside the
  // language table and a file that is there but cannot be used; a missing file
  // just leaves the catalogue empty.
  bool switchLanguage(const QString& code);

  // The text of key: the catalogue's, else the missing-key callback's, else the
  // key. found = false when the answer is the key because nothing had it.
  QString translate(std::string_view key, bool* found = nullptr);
  // The plural message: the catalogue's form for n, else the singular or
  // plural key (n == 1 picks the singular) translated as above.
  QString translate(std::string_view singular, std::string_view plural, std::uint64_t n, bool* found = nullptr);

  void resetForTests();

 private:
  PoLayer() = default;
  void log(int level, const std::string& text) const;
  QString startLanguageLocked() const;
  bool loadLocked(const QString& code, std::string& problem);
  QString fallback(std::string_view key, bool* found);

  mutable std::mutex mutex_;
  bool initialised_ = false;
  QString code_;
  QString folder_;
  PoCatalog catalogue_;
  LogCallback logCallback_;
  MissingCallback missingCallback_;
};

}  // namespace I18n
