#include "detectors/DetectorTexts.h"

#include "i18n/Translate.h"

namespace detector_texts {

QString translate(const char* key) { return i18n::translate(key); }

}  // namespace detector_texts
