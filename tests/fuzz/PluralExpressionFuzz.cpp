// Plural rules of catalogue headers. The input is tried twice: as a whole
// "Plural-Forms" header value, and as a bare expression. An accepted rule must
// evaluate for every count without undefined behaviour, and the form it picks
// must exist; the header reader and the expression reader must agree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/PluralExpression.h"
#include "i18n/PluralForms.h"

using I18n::PluralExpression;
using I18n::PluralForms;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// 0..200 cover every rule of real languages; the rest probe overflow and wrap-around.
constexpr std::uint64_t kLarge[] = {1000,        1001,        100000,      1000000,      std::uint64_t{1} << 31,
                                    (std::uint64_t{1} << 32) - 1, std::uint64_t{1} << 32, std::uint64_t{1} << 63,
                                    kMax - 1,    kMax};
constexpr int kCounts[] = {1, 2, 3, 6, PluralForms::kMaxForms};

template <typename F>
void forEachN(F&& f) {
  for (std::uint64_t n = 0; n <= 200; ++n) f(n);
  for (std::uint64_t n : kLarge) f(n);
}

std::string text(const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : "none"; }

[[noreturn]] void broken(const std::string& what, std::string_view input) {
  std::fprintf(stderr, "plural_expression_fuzz: %s\ninput: <%.*s>\n", what.c_str(), static_cast<int>(input.size()),
               input.data());
  std::abort();
}

// A refusal names an offset inside the text it refused.
void checkErrorOffset(const std::string& error, std::string_view input) {
  const std::size_t at = error.rfind(" at offset ");
  if (at == std::string::npos) return;
  const std::uint64_t offset = std::strtoull(error.c_str() + at + 11, nullptr, 10);
  if (offset > input.size()) broken("error offset past the text: " + error, input);
}

void checkHeader(std::string_view header) {
  std::string error;
  const std::optional<PluralForms> forms = PluralForms::parse(header, &error);
  if (!forms) {
    if (error.empty()) broken("header refused without a reason", header);
    return;
  }
  if (forms->count() < 1 || forms->count() > PluralForms::kMaxForms)
    broken("accepted nplurals " + std::to_string(forms->count()) + " out of range", header);
  forEachN([&](std::uint64_t n) {
    const std::optional<int> index = forms->index(n);
    if (index && (*index < 0 || *index >= forms->count()))
      broken("form " + std::to_string(*index) + " for n=" + std::to_string(n) + " with nplurals=" +
                 std::to_string(forms->count()),
             header);
  });
}

void checkExpression(std::string_view expression) {
  std::string error;
  const std::optional<PluralExpression> rule = PluralExpression::parse(expression, &error);
  if (!rule) {
    if (error.empty()) broken("expression refused without a reason", expression);
    checkErrorOffset(error, expression);
    return;
  }

  // Blanks around the rule and one pair of parentheses change nothing (when the
  // text still fits under the length and nesting limits).
  const std::string padded = " \t" + std::string(expression) + "\n ";
  const std::optional<PluralExpression> paddedRule = PluralExpression::parse(padded);
  if (!paddedRule && padded.size() <= PluralExpression::kMaxLength)
    broken("refused once surrounded by blanks", expression);
  const std::optional<PluralExpression> bracketed = PluralExpression::parse("(" + std::string(expression) + ")");

  forEachN([&](std::uint64_t n) {
    const std::optional<std::uint64_t> value = rule->evaluate(n);
    if (rule->evaluate(n) != value) broken("two evaluations differ for n=" + std::to_string(n), expression);
    if (paddedRule && paddedRule->evaluate(n) != value)
      broken("blanks change the value for n=" + std::to_string(n) + ": " + text(value) + " vs " +
                 text(paddedRule->evaluate(n)),
             expression);
    if (bracketed && bracketed->evaluate(n) != value)
      broken("parentheses change the value for n=" + std::to_string(n) + ": " + text(value) + " vs " +
                 text(bracketed->evaluate(n)),
             expression);
  });

  // The header reader takes any expression the expression reader takes (';' ends
  // the rule in a header, so such text cannot be carried there).
  if (expression.find(';') != std::string_view::npos) return;
  for (int count : kCounts) {
    const std::string header = "nplurals=" + std::to_string(count) + "; plural=" + std::string(expression) + ";";
    std::string why;
    const std::optional<PluralForms> forms = PluralForms::parse(header, &why);
    if (!forms) broken("header refused an accepted rule: " + why, header);
    if (forms->count() != count) broken("header reports nplurals " + std::to_string(forms->count()), header);
    forEachN([&](std::uint64_t n) {
      const std::optional<std::uint64_t> value = rule->evaluate(n);
      const std::optional<int> index = forms->index(n);
      const std::optional<int> expected =
          value && *value < static_cast<std::uint64_t>(count) ? std::optional<int>(static_cast<int>(*value))
                                                               : std::nullopt;
      if (index != expected)
        broken("form for n=" + std::to_string(n) + " is " + (index ? std::to_string(*index) : "none") +
                   ", the rule says " + text(value),
               header);
    });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A little past the expression limit, so refusing long text is exercised too.
  if (size > PluralExpression::kMaxLength + 64) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  checkHeader(input);
  checkExpression(input);
  return 0;
}
