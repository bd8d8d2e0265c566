#pragma once

#include <QString>

// Texts of the checks by message key. Until the text catalogue arrives these
// are the English texts; an unknown key answers itself.
namespace detector_texts {

QString translate(const char* key);

}  // namespace detector_texts
