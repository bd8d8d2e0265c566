#pragma once

#include <QByteArray>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "i18n/PluralForms.h"

namespace I18n {

// What a well-formed catalogue file holds: the translations gettext would use
// (no fuzzy or untranslated entries), keyed by "context\x04msgid" or msgid.
struct PoContents {
  std::unordered_map<std::string, std::vector<std::string>> messages;
  std::string header;
  std::optional<PluralForms> pluralForms;  // the header's, or the default rule
};

struct PoProblem {
  int line = 0;  // 1-based; 0 for the whole file
  std::string message;
};

// A strict reader of gettext PO text: anything it does not fully understand
// is a problem, and then nothing of the file is used.
class PoParser {
 public:
  static std::optional<PoContents> parse(const QByteArray& bytes, PoProblem& problem);
};

// Offset of the first byte that is not well-formed UTF-8 (overlong forms,
// surrogates and NUL included); empty when all of it is.
std::optional<std::size_t> firstBadUtf8(const char* data, std::size_t size);

}  // namespace I18n
