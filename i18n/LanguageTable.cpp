/*
 * Maps the stored language values, -1 through 28, to codes by indexing one array, and checks a
 * code against that same array.
 */
#include "i18n/LanguageTable.h"

#include <algorithm>
#include <iterator>

namespace I18n {

namespace {

// Index = value + 1; the first row is the pseudo-language that shows keys.
constexpr const char* kCodes[] = {
    kTranslateToKeyCode, "en",    "zh-Hans", "zh-Hant-TW", "es-LA", "de-DE", "el-GR", "fil-PH", "it-IT", "fr-FR",
    "id-ID",             "ar",    "cs-CZ",   "fi-FI",      "he-IL", "hu-HU", "ja-JP", "km-KH",  "ko-KR", "th-TH",
    "pt-BR",             "vi-VN", "ms-MY",   "ru-RU",      "tr-TR", "my-MM", "nl-NL", "pl-PL",  "ro-RO", "sv-SE",
};
// The build fails if the array and the value range differ in length, so each value in range has
// exactly one row.
static_assert(std::size(kCodes) == kLastLanguage - kTranslateToKey + 1);

}  // namespace

QString languageCode(int value) {
  if (value < kTranslateToKey || value > kLastLanguage) return {};
  // Shifting by kTranslateToKey turns -1 into row 0 and 2 into row 3, "zh-Hant-TW".
  return QString::fromLatin1(kCodes[value - kTranslateToKey]);
}

bool isLanguageCode(const QString& code) {
  return std::any_of(std::begin(kCodes), std::end(kCodes), [&](const char* known) { return code == QLatin1String(known); });
}

}  // namespace I18n
