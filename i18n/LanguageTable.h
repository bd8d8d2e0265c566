#pragma once

#include <QString>

namespace I18n {

// The language values the host stores and the catalogue codes they name.
inline constexpr int kTranslateToKey = -1;
inline constexpr int kFirstLanguage = 0;
inline constexpr int kLastLanguage = 28;
inline constexpr char kTranslateToKeyCode[] = "translate_to_key";

// The code of a language value; empty for a value outside the table.
QString languageCode(int value);
// Whether `code` is one of the table's codes (case and all): only these name a catalogue.
bool isLanguageCode(const QString& code);

}  // namespace I18n
