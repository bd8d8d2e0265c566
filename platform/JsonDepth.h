#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace platform {

// Deepest nesting of arrays and objects accepted in JSON read from outside. The
// JSON library copies and writes documents recursively, so a deeper document
// could run off the end of the stack long after it parsed.
inline constexpr std::size_t kMaxJsonDepth = 64;

struct JsonTextPosition {
  std::size_t line = 1;    // from 1
  std::size_t column = 1;  // from 1, in bytes
};

// Where arrays and objects in `text` first nest deeper than `limit`, or nothing.
// Brackets inside strings do not count. On text that is not JSON the answer only
// has to hold as far as a parser would accept the text.
std::optional<JsonTextPosition> jsonNestingBeyond(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Parses JSON read from outside without throwing: a discarded value when the
// text is not JSON or nests deeper than kMaxJsonDepth.
nlohmann::json parseOutsideJson(std::string_view text);

}  // namespace platform
