#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace I18n {

// The C subset that catalogue headers use to pick a plural form: n, decimal
// literals, ! * / % + - < <= > >= == != && || ?: and parentheses, evaluated
// in unsigned 64-bit arithmetic. It is parsed into a small tree and walked;
// nothing is ever compiled or run.
class PluralExpression {
 public:
  // Nesting and size limits keep hostile headers from exhausting the stack.
  static constexpr int kMaxDepth = 64;
  static constexpr std::size_t kMaxLength = 4096;

  // Empty with `error` set when the text is not one whole expression.
  static std::optional<PluralExpression> parse(std::string_view text, std::string* error = nullptr);

  // Empty on a division or remainder by zero.
  std::optional<std::uint64_t> evaluate(std::uint64_t n) const;

  enum class Op : std::uint8_t {
    Number, Var, Not, Mul, Div, Mod, Add, Sub, Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual, And, Or,
    Conditional
  };
  struct Node {
    Op op = Op::Number;
    std::uint64_t value = 0;
    int operand[3] = {-1, -1, -1};
    int depth = 1;
  };

 private:
  friend class PluralParser;
  std::optional<std::uint64_t> evaluate(int node, std::uint64_t n) const;

  std::vector<Node> nodes_;
  int root_ = -1;
};

}  // namespace I18n
