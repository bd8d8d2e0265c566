#pragma once

#include <QString>
#include <cstdint>

namespace i18n {

// The text of a message key in the user's language; English when the
// catalogue lacks it; the key itself when no table has it. A process that
// never started the catalogue (tools, widget tests) gets the English text.
QString translate(const char* key);

// A plural message: the catalogue's form for n when it has the message,
// otherwise the singular key's text for n == 1 and the plural key's else.
QString translate(const char* singular, const char* plural, std::int64_t n);

}  // namespace i18n
