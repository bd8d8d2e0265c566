#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// Compile-time pieces of the "(%s:%d,%s) " call-site convention: the source
// file's base name and the qualified function name.
namespace lumo::trace {

constexpr std::string_view baseName(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// "void ns::DetectorManager::CheckAll(int) const" -> "ns::DetectorManager::CheckAll".
// Both gcc's and clang's spellings: clang writes "(anonymous namespace)" and
// "(anonymous class)", whose spaces do not end the return type.
constexpr std::string_view qualifiedFunctionName(std::string_view pretty) {
  // Template arguments: gcc's " [with T = int]", clang's " [T = int]"; not an array
  // type inside the name ("W<int [3]>") nor "operator new []".
  if (const auto with = pretty.find(" [with "); with != std::string_view::npos) {
    pretty = pretty.substr(0, with);
  } else {
    int nesting = 0;
    for (std::size_t at = 0; at + 2 < pretty.size(); ++at) {
      const char c = pretty[at];
      if (c == '<' || c == '(') {
        ++nesting;
      } else if (c == '>' || c == ')') {
        --nesting;
      } else if (nesting == 0 && c == ' ' && pretty[at + 1] == '[' && pretty[at + 2] != ']') {
        pretty = pretty.substr(0, at);
        break;
      }
    }
  }
  if (pretty.empty() || pretty.back() == '>') return pretty;  // lambdas: "f()::<lambda()>"
  const auto close = pretty.rfind(')');
  if (close == std::string_view::npos) return pretty;
  std::size_t open = std::string_view::npos;
  int depth = 0;
  for (std::size_t i = close + 1; i-- > 0;) {
    if (pretty[i] == ')') {
      ++depth;
    } else if (pretty[i] == '(' && --depth == 0) {
      open = i;
      break;
    }
  }
  if (open == std::string_view::npos) return pretty;
  std::string_view head = pretty.substr(0, open);
  int angle = 0;
  int round = 0;
  std::size_t start = 0;
  for (std::size_t i = head.size(); i-- > 0;) {
    const char c = head[i];
    if (c == '>') {
      ++angle;
    } else if (c == '<') {
      --angle;
    } else if (c == ')') {
      ++round;
    } else if (c == '(') {
      --round;
    } else if (c == ' ' && angle == 0 && round == 0) {
      // "operator int" and "operator new" keep their space; any other one ends the return type.
      if (head.substr(0, i).ends_with("operator")) continue;
      start = i + 1;
      break;
    }
  }
  head = head.substr(start);
  while (!head.empty() && (head.front() == '*' || head.front() == '&')) head.remove_prefix(1);
  return head;
}

template <std::size_t N>
struct FixedText {
  std::array<char, N> text{};
  constexpr const char* c_str() const { return text.data(); }
};

template <std::size_t N>
consteval FixedText<N> makeFixed(std::string_view value) {
  FixedText<N> out{};
  for (std::size_t i = 0; i < value.size() && i + 1 < N; ++i) out.text[i] = value[i];
  return out;
}

}  // namespace lumo::trace

// Both expand to pointers to static storage computed at compile time.
#define LUMO_TRACE_FILE                                                                          \
  ({                                                                                             \
    static constexpr auto lumo_trace_file_ =                                                     \
        ::lumo::trace::makeFixed<sizeof(__FILE__)>(::lumo::trace::baseName(__FILE__));           \
    lumo_trace_file_.c_str();                                                                    \
  })
#define LUMO_TRACE_FUNC                                                                          \
  ({                                                                                             \
    static constexpr auto lumo_trace_func_ = ::lumo::trace::makeFixed<sizeof(__PRETTY_FUNCTION__)>( \
        ::lumo::trace::qualifiedFunctionName(__PRETTY_FUNCTION__));                              \
    lumo_trace_func_.c_str();                                                                    \
  })
