/*
 * Checks lumo::trace::formatMessage against std::vsnprintf. formatBoth runs both on the same
 * format, arguments and buffer size and keeps each result string and length. The test then
 * compares them case by case: conversions handled directly, ones handed on, and output cut to
 * small buffers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "system_wrappers/TraceFormat.h"

namespace {

struct Both {
  std::string ours;
  int oursLength;
  std::string library;
  int libraryLength;  // vsnprintf's answer cut to what was stored
};

// size must not exceed 256, the size of both local buffers.
Both formatBoth(std::size_t size, const char* format, ...) {
  char ours[256];
  char library[256];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The copy is needed because formatMessage consumes args, and a consumed va_list cannot be read
  // again by vsnprintf.
  va_copy(copy, args);
  const int length = lumo::trace::formatMessage(ours, size, format, args);
  const int needed = std::vsnprintf(library, size, format, copy);
  va_end(copy);
  va_end(args);
  // vsnprintf returns the length it would have written, so that value is cut to what fits beside
  // the terminator. For example, size 8 with "abcdefghijkl" needs 12 and stores 7, and size 1
  // stores 0. A negative error result becomes -1.
  const int stored = needed < 0 ? -1 : std::min(needed, static_cast<int>(size) - 1);
  return {std::string(ours), length, std::string(library), stored};
}

// Each case must print exactly what the C library prints, whether done here
// or handed on.
TEST(TraceFormat, PrintsWhatVsnprintfPrints) {
  const std::size_t big = 256;
  const Both cases[] = {
      formatBoth(big, "plain text"),
      formatBoth(big, ""),
      formatBoth(big, "100%% done %%"),
      formatBoth(big, "(%s:%d,%s) checkall enter", "DetectorManager.cpp", 1233, "DetectorManager::CheckAll"),
      formatBoth(big, "%s|%s", "", static_cast<const char*>(nullptr)),
      formatBoth(big, "%d %d %d %i", 0, -1, INT_MIN, INT_MAX),
      formatBoth(big, "%u %x %X %x", 0u, 0xDEADBEEFu, 0xabcdefu, UINT_MAX),
      formatBoth(big, "%ld %lu %lx", LONG_MIN, ULONG_MAX, 0x10DEul),
      formatBoth(big, "%lld %llu %llX", LLONG_MIN, ULLONG_MAX, 0x8086ull),
      formatBoth(big, "%zu %zd %jd %ju %td", SIZE_MAX, static_cast<std::ptrdiff_t>(-5), INTMAX_MIN, UINTMAX_MAX,
                 static_cast<std::ptrdiff_t>(-7)),
      formatBoth(big, "%hd %hu %hhd %hhu %hx", 70000, 70000, 255, 511, -1),
      formatBoth(big, "[%c%c]", 'o', 'k'),
      // Handed on: flags, widths, precisions, floating point, pointers.
      formatBoth(big, "%5d|%-5d|%05u|%+d", 42, 42, 7u, 3),
      formatBoth(big, "%-11s|%.3s|%*d", "COMMON", "abcdef", 4, 9),
      formatBoth(big, "%.2f %g %e", 3.14159, 0.5, 1e10),
      formatBoth(big, "%#x %p", 255u, static_cast<void*>(nullptr)),
      formatBoth(big, "%s then %08.3f", "text first", 2.5),
      formatBoth(big, "trailing %"),
      // Cut to the buffer.
      formatBoth(8, "abcdefghijkl"),
      formatBoth(8, "%s", "abcdefghijkl"),
      formatBoth(8, "ab%dcd", 123456789),
      formatBoth(8, "abcdefg"),
      formatBoth(1, "%s", "anything"),
      formatBoth(6, "%5d%s", 1, "xyz"),
  };
  // i only labels failures with the case index.
  int i = 0;
  for (const Both& c : cases) {
    EXPECT_EQ(c.ours, c.library) << "case " << i;
    EXPECT_EQ(c.oursLength, c.libraryLength) << "case " << i;
    ++i;
  }
}

}  // namespace
