#pragma once

#include <QString>

namespace i18n {

// The text of a message key in the user's language; English when the
// catalogue lacks it; the key itself when no table has it.
QString translate(const char* key);

}  // namespace i18n
