#include "system_wrappers/TraceFormat.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace lumo::trace {

namespace {

enum class Length { Char, Short, Int, Long, LongLong, Size, Max, Diff };

class Output {
 public:
  Output(char* buffer, std::size_t size) : buffer_(buffer), capacity_(size - 1) {}
  void put(const char* text, std::size_t length) {
    const std::size_t take = std::min(length, capacity_ - used_);
    std::memcpy(buffer_ + used_, text, take);
    used_ += take;
  }
  bool full() const { return used_ == capacity_; }
  int finish() {
    buffer_[used_] = '\0';
    return static_cast<int>(used_);
  }

 private:
  char* buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

void putUnsigned(Output& out, std::uintmax_t value, unsigned base, bool upper, bool negative) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char text[24];
  char* end = text + sizeof text;
  char* p = end;
  do {
    *--p = digits[value % base];
    value /= base;
  } while (value);
  if (negative) *--p = '-';
  out.put(p, static_cast<std::size_t>(end - p));
}

std::intmax_t signedArgument(va_list* args, Length length) {
  switch (length) {
    case Length::Char: return static_cast<signed char>(va_arg(*args, int));
    case Length::Short: return static_cast<short>(va_arg(*args, int));
    case Length::Int: return va_arg(*args, int);
    case Length::Long: return va_arg(*args, long);
    case Length::LongLong: return va_arg(*args, long long);
    case Length::Size: return va_arg(*args, std::make_signed_t<std::size_t>);
    case Length::Max: return va_arg(*args, std::intmax_t);
    case Length::Diff: return va_arg(*args, std::ptrdiff_t);
  }
  return 0;
}

std::uintmax_t unsignedArgument(va_list* args, Length length) {
  switch (length) {
    case Length::Char: return static_cast<unsigned char>(va_arg(*args, unsigned));
    case Length::Short: return static_cast<unsigned short>(va_arg(*args, unsigned));
    case Length::Int: return va_arg(*args, unsigned);
    case Length::Long: return va_arg(*args, unsigned long);
    case Length::LongLong: return va_arg(*args, unsigned long long);
    case Length::Size: return va_arg(*args, std::size_t);
    case Length::Max: return va_arg(*args, std::uintmax_t);
    case Length::Diff: return static_cast<std::make_unsigned_t<std::ptrdiff_t>>(va_arg(*args, std::ptrdiff_t));
  }
  return 0;
}

// Reads the length modifier at `p`, if any.
Length lengthModifier(const char*& p) {
  switch (*p) {
    case 'h':
      if (*++p != 'h') return Length::Short;
      ++p;
      return Length::Char;
    case 'l':
      if (*++p != 'l') return Length::Long;
      ++p;
      return Length::LongLong;
    case 'z': ++p; return Length::Size;
    case 'j': ++p; return Length::Max;
    case 't': ++p; return Length::Diff;
    default: return Length::Int;
  }
}

}  // namespace

int formatMessage(char* buffer, std::size_t size, const char* format, va_list args) {
  // Arguments are taken from a copy, so `args` is still whole for vsnprintf.
  va_list work;
  va_copy(work, args);
  Output out(buffer, size);
  const char* p = format;
  while (*p && !out.full()) {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      const std::size_t length = next ? static_cast<std::size_t>(next - p) : std::strlen(p);
      out.put(p, length);
      p += length;
      continue;
    }
    ++p;
    if (*p == '%') {
      out.put("%", 1);
      ++p;
      continue;
    }
    const Length length = lengthModifier(p);
    const char conversion = *p++;
    if (conversion == 'd' || conversion == 'i') {
      const std::intmax_t value = signedArgument(&work, length);
      const std::uintmax_t magnitude = value < 0 ? std::uintmax_t{0} - static_cast<std::uintmax_t>(value)
                                                 : static_cast<std::uintmax_t>(value);
      putUnsigned(out, magnitude, 10, false, value < 0);
    } else if (conversion == 'u' || conversion == 'x' || conversion == 'X') {
      putUnsigned(out, unsignedArgument(&work, length), conversion == 'u' ? 10 : 16, conversion == 'X', false);
    } else if (conversion == 's' && length == Length::Int) {
      const char* text = va_arg(work, const char*);
      if (!text) text = "(null)";
      out.put(text, std::strlen(text));
    } else if (conversion == 'c' && length == Length::Int) {
      const char c = static_cast<char>(va_arg(work, int));
      out.put(&c, 1);
    } else {
      // Flags, widths, precisions, floating point, pointers, wide text...
      va_end(work);
      const int written = std::vsnprintf(buffer, size, format, args);
      return written < 0 ? -1 : std::min(written, static_cast<int>(size - 1));
    }
  }
  va_end(work);
  return out.finish();
}

}  // namespace lumo::trace
