#pragma once

#include <QString>

// Texts of the checks by message key, through the text catalogue.
namespace detector_texts {

QString translate(const char* key);

}  // namespace detector_texts
