#include "i18n/Translate.h"

#include "i18n/LanguageEn.h"

namespace i18n {

QString translate(const char* key) {
  const QString name = QString::fromUtf8(key);
  return I18n::englishTable().value(name, name);
}

}  // namespace i18n
