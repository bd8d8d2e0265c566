/*
 * Turns a plural-rule text into a flat vector of nodes by recursive descent, then evaluates it by
 * walking that vector from the root index. Nodes refer to their children by index into the same
 * vector, and each child is pushed before its parent. Two limits bound recursion: the level passed
 * down while parsing and each node's recorded depth, both checked against kMaxDepth; since
 * evaluation follows node links, the depth limit also bounds the evaluator's recursion.
 */
#include "i18n/PluralExpression.h"

#include <cctype>
#include <limits>

namespace I18n {

using Op = PluralExpression::Op;

// Recursive descent, one function per precedence level, lowest first.
class PluralParser {
 public:
  PluralParser(std::string_view text, PluralExpression& out) : text_(text), out_(out) {}

  bool run() {
    // Parses one whole conditional; anything left after trailing spaces is an error, so "n 1"
    // fails at the '1'.
    const int root = conditional(0);
    skipSpace();
    if (root < 0) return false;
    if (pos_ != text_.size()) return fail("unexpected '" + std::string(1, text_[pos_]) + "'");
    out_.root_ = root;
    return true;
  }

  std::string error;

 private:
  bool fail(const std::string& message) {
    // Only the first message is kept, so the caller sees the innermost failure and its offset
    // rather than a later one reported while the recursion unwinds.
    if (error.empty()) error = message + " at offset " + std::to_string(pos_);
    return false;
  }

  void skipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  bool take(std::string_view token) {
    skipSpace();
    // substr stops at the end of the text, so a token longer than what remains does not match
    // instead of reading past it.
    if (text_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }

  // "<" but not "<=", "!" but not "!=", "|"/"&" alone are not operators at all.
  bool takeAlone(char c, char notFollowedBy) {
    skipSpace();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == notFollowedBy) return false;
    ++pos_;
    return true;
  }

  int make(Op op, int a = -1, int b = -1, int c = -1, std::uint64_t value = 0) {
    PluralExpression::Node node;
    node.op = op;
    node.value = value;
    node.operand[0] = a;
    node.operand[1] = b;
    node.operand[2] = c;
    int deepest = 0;
    for (int child : node.operand)
      if (child >= 0) deepest = std::max(deepest, out_.nodes_[child].depth);
    // Depth is one more than the deepest child: n%10 gets depth 2, because n and 10 each have
    // depth 1. A node past kMaxDepth is refused before it is stored.
    node.depth = deepest + 1;
    if (node.depth > PluralExpression::kMaxDepth) {
      fail("expression nested too deeply");
      return -1;
    }
    out_.nodes_.push_back(node);
    return static_cast<int>(out_.nodes_.size() - 1);
  }

  // True only when the level is past the limit; fail() returns false, so the negation both records
  // the message and yields true.
  bool tooDeep(int level) { return level > PluralExpression::kMaxDepth && !fail("expression nested too deeply"); }

  int conditional(int level) {
    if (tooDeep(level)) return -1;
    const int test = binary(0, level);
    // Without a '?', the test alone is the result; the branches recurse into conditional, so a ? b
    // : c ? d : e groups as a ? b : (c ? d : e).
    if (test < 0 || !take("?")) return test;
    const int yes = conditional(level + 1);
    if (yes < 0) return -1;
    if (!take(":")) return fail("expected ':'"), -1;
    const int no = conditional(level + 1);
    return no < 0 ? -1 : make(Op::Conditional, test, yes, no);
  }

  // Binary levels from loosest to tightest; each is left-associative.
  int binary(int rank, int level) {
    // Ranks 0 to 5 are ||, &&, equality, relational, + and -, then * / %; rank 6 hands over to
    // unary, so n%10==1 parses as (n%10)==1.
    if (rank == 6) return unary(level);
    int left = binary(rank + 1, level);
    while (left >= 0) {
      std::optional<Op> op = binaryOperator(rank);
      if (!op) break;
      const int right = binary(rank + 1, level);
      if (right < 0) return -1;
      // Looping here instead of recursing on the right makes each rank left-associative: 10-3-2
      // becomes (10-3)-2, which is 5.
      left = make(*op, left, right);
    }
    return left;
  }

  std::optional<Op> binaryOperator(int rank) {
    switch (rank) {
      case 0: if (take("||")) return Op::Or; break;
      case 1: if (take("&&")) return Op::And; break;
      case 2:
        if (take("==")) return Op::Equal;
        if (take("!=")) return Op::NotEqual;
        break;
      case 3:
        // The two-character forms are tried first, and the single ones only when no '=' follows,
        // so "<=" is never split into "<" and "=".
        if (take("<=")) return Op::LessEqual;
        if (take(">=")) return Op::GreaterEqual;
        if (takeAlone('<', '=')) return Op::Less;
        if (takeAlone('>', '=')) return Op::Greater;
        break;
      case 4:
        if (take("+")) return Op::Add;
        if (take("-")) return Op::Sub;
        break;
      case 5:
        if (take("*")) return Op::Mul;
        if (take("/")) return Op::Div;
        if (take("%")) return Op::Mod;
        break;
    }
    return std::nullopt;
  }

  int unary(int level) {
    if (tooDeep(level)) return -1;
    if (takeAlone('!', '=')) {
      const int operand = unary(level + 1);
      return operand < 0 ? -1 : make(Op::Not, operand);
    }
    return primary(level);
  }

  int primary(int level) {
    skipSpace();
    if (pos_ >= text_.size()) return fail("unexpected end"), -1;
    const char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      const int inner = conditional(level + 1);
      if (inner < 0) return -1;
      if (!take(")")) return fail("expected ')'"), -1;
      return inner;
    }
    if (c == 'n') {
      ++pos_;
      // "n" must stand alone: "nplurals" or "n2" are not the variable.
      if (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
        return fail("unknown name"), -1;
      return make(Op::Var);
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      std::uint64_t value = 0;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
        const unsigned digit = static_cast<unsigned>(text_[pos_] - '0');
        // Checks before multiplying that value * 10 + digit cannot pass 2^64 - 1, so
        // 18446744073709551615 is accepted, and any further digit is refused instead of wrapping.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fail("number too large"), -1;
        value = value * 10 + digit;
        ++pos_;
      }
      return make(Op::Number, -1, -1, -1, value);
    }
    return fail(std::string("unexpected '") + c + "'"), -1;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  PluralExpression& out_;
};

std::optional<PluralExpression> PluralExpression::parse(std::string_view text, std::string* error) {
  // The length is checked before any parsing, so a text of 4097 characters fails here without any
  // work.
  if (text.size() > kMaxLength) {
    if (error) *error = "expression too long";
    return std::nullopt;
  }
  PluralExpression expression;
  PluralParser parser(text, expression);
  if (!parser.run()) {
    if (error) *error = parser.error.empty() ? "invalid expression" : parser.error;
    return std::nullopt;
  }
  return expression;
}

std::optional<std::uint64_t> PluralExpression::evaluate(std::uint64_t n) const {
  if (root_ < 0) return std::nullopt;
  return evaluate(root_, n);
}

std::optional<std::uint64_t> PluralExpression::evaluate(int index, std::uint64_t n) const {
  const Node& node = nodes_[static_cast<std::size_t>(index)];
  switch (node.op) {
    case Op::Number: return node.value;
    case Op::Var: return n;
    case Op::Not: {
      const auto a = evaluate(node.operand[0], n);
      if (!a) return std::nullopt;
      return *a == 0 ? 1 : 0;
    }
    case Op::And:
    case Op::Or: {
      // Short-circuit as C does: the other side is not evaluated at all.
      const auto a = evaluate(node.operand[0], n);
      if (!a) return std::nullopt;
      // Both operators yield only 0 or 1, as in C: for n = 3, n && 5 gives 1, not 5.
      if (node.op == Op::And && *a == 0) return 0;
      if (node.op == Op::Or && *a != 0) return 1;
      const auto b = evaluate(node.operand[1], n);
      if (!b) return std::nullopt;
      return *b != 0 ? 1 : 0;
    }
    case Op::Conditional: {
      const auto test = evaluate(node.operand[0], n);
      if (!test) return std::nullopt;
      // Only the branch the test picks is evaluated, so a division by zero in the other branch
      // does not empty the result.
      return evaluate(node.operand[*test != 0 ? 1 : 2], n);
    }
    default: break;
  }
  const auto a = evaluate(node.operand[0], n);
  // The right operand is skipped once the left one is empty, and an empty side on either hand
  // empties the result.
  const auto b = a ? evaluate(node.operand[1], n) : std::nullopt;
  if (!b) return std::nullopt;
  switch (node.op) {
    case Op::Mul: return *a * *b;
    case Op::Div: return *b == 0 ? std::nullopt : std::optional<std::uint64_t>(*a / *b);
    case Op::Mod: return *b == 0 ? std::nullopt : std::optional<std::uint64_t>(*a % *b);
    case Op::Add: return *a + *b;
    // Arithmetic wraps modulo 2^64, as unsigned C arithmetic does, so 0-1 gives
    // 18446744073709551615 and any later comparison sees that large value.
    case Op::Sub: return *a - *b;
    case Op::Less: return *a < *b;
    case Op::LessEqual: return *a <= *b;
    case Op::Greater: return *a > *b;
    case Op::GreaterEqual: return *a >= *b;
    case Op::Equal: return *a == *b;
    case Op::NotEqual: return *a != *b;
    default: return std::nullopt;
  }
}

}  // namespace I18n
