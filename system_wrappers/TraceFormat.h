#pragma once

#include <cstdarg>
#include <cstddef>

namespace lumo::trace {

// vsnprintf's output for `format` into `buffer` (at most size - 1 characters
// and a terminator). The conversions the program's lines use (%s, %c, %d,
// %i, %u, %x, %X with the usual length modifiers, %%) are done here because
// the C library's general path costs most of a log call; any other
// conversion, flag, width or precision goes to vsnprintf. Returns the length
// stored, or -1 on a formatting error. `size` must be at least 1.
int formatMessage(char* buffer, std::size_t size, const char* format, va_list args);

}  // namespace lumo::trace
