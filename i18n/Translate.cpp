/*
 * Routes each lookup to the process's catalogue once it has been initialised, and otherwise to the
 * built-in English table. The raw key is the last fallback. The plural overload picks the form in
 * one of two ways: the catalogue's own rule for n, or, without a catalogue, singular for plus or
 * minus one.
 */
#include "i18n/Translate.h"

#include "i18n/LanguageEn.h"
#include "i18n/QtI18n.h"

namespace i18n {

namespace {

// A function-local static, so the English table is built once, on the first lookup made before the
// catalogue starts.
QString english(const char* key) {
  static const I18n::LanguageEn language;
  const QString* text = language.find(key);
  return text ? *text : QString::fromUtf8(key);
}

}  // namespace

QString translate(const char* key) {
  // A null key yields an empty string; it is never passed on to either table.
  if (!key) return {};
  QtI18n& catalogue = QtI18n::instance();
  return catalogue.isInitialised() ? catalogue.translate(key) : english(key);
}

QString translate(const char* singular, const char* plural, std::int64_t n) {
  if (!singular || !plural) return {};
  QtI18n& catalogue = QtI18n::instance();
  if (catalogue.isInitialised()) return catalogue.translate(singular, plural, n);
  // Without a catalogue, only 1 and -1 take the singular key: for example, n = 0 or n = 2 looks up
  // the plural key's English text.
  return english(n == 1 || n == -1 ? singular : plural);
}

}  // namespace i18n
