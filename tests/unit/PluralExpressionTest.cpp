/*
 * Checks the plural-rule parser and evaluator on the rules of real languages, on C precedence,
 * associativity, unsigned wraparound and short-circuiting, and on inputs it must reject.
 * PluralExpression::parse returns an empty optional and fills the error text when it fails.
 * evaluate returns an empty optional on division by zero. PluralForms::parse reads a header
 * holding nplurals and plural, and index maps n to a form only when the rule's value is below the
 * count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "i18n/PluralExpression.h"
#include "i18n/PluralForms.h"

// The plural rule parser and evaluator: the rules real languages use, C
// precedence, failures that must stay failures (never a crash), and headers.

namespace {

using I18n::PluralExpression;
using I18n::PluralForms;

// Form 0 for 1, 21 and 101, form 1 for 2 to 4 and 22, form 2 for the rest. For 12, 12%10 = 2 but
// 12%100 = 12 is neither below 10 nor 20 or more, so the result is 2.
constexpr char kSlavic[] =
    "n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2";
// For 103, 103%100 = 3, so form 3. For 100, the remainder is 0, which fails every test, so form 5.
constexpr char kArabic[] =
    "n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5";

struct RuleCase {
  const char* name;
  const char* expression;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;  // n -> value
};

TEST(PluralExpressionTest, RulesGiveTheFormsOfTheirLanguages) {
  // With n = 0, n - 1 wraps to the largest uint64 value, which is greater than 5, so the wrap case
  // gives 1. With n = 23, the spaces-and-tabs case gives 23 % 10 = 3.
  const RuleCase cases[] = {
      {"germanic", "n != 1", {{0, 1}, {1, 0}, {2, 1}, {100, 1}}},
      {"french default", "(n>1)", {{0, 0}, {1, 0}, {2, 1}}},
      {"single form", "0", {{0, 0}, {1, 0}, {12345, 0}}},
      {"slavic", kSlavic, {{1, 0}, {21, 0}, {11, 2}, {2, 1}, {4, 1}, {22, 1}, {12, 2}, {14, 2}, {5, 2}, {0, 2}, {111, 2}, {101, 0}}},
      {"arabic six forms", kArabic, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {10, 3}, {103, 3}, {11, 4}, {99, 4}, {100, 5}, {102, 5}}},
      {"precedence of * over +", "1 + 2 * 3", {{0, 7}}},
      {"left associative -", "10 - 3 - 2", {{0, 5}}},
      {"left associative /", "100 / 10 / 5", {{0, 2}}},
      {"! binds tighter than ==", "!n == 0", {{0, 0}, {5, 1}}},
      {"double negation", "!!n", {{0, 0}, {7, 1}}},
      {"== below relational", "1 < 2 == 1", {{0, 1}}},
      {"&& before ||", "1 || 0 && 0", {{0, 1}}},
      {"nested conditional on the right", "n ? n == 1 ? 1 : 2 : 0", {{0, 0}, {1, 1}, {2, 2}}},
      {"unsigned wrap like C", "n - 1 > 5", {{0, 1}, {3, 0}}},
      {"spaces and tabs", " ( n\t%  10 ) ", {{23, 3}}},
      // The untaken side is not evaluated, so its division by zero is no error.
      {"short-circuit &&", "n != 0 && 10 / n > 1", {{0, 0}, {2, 1}, {20, 0}}},
      {"short-circuit ||", "n == 0 || 10 / n", {{0, 1}, {20, 0}}},
      {"untaken branch", "n == 0 ? 0 : 10 % n", {{0, 0}, {3, 1}}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::optional<PluralExpression> rule = PluralExpression::parse(c.expression, &error);
    ASSERT_TRUE(rule) << error;
    for (const auto& [n, value] : c.expected) EXPECT_EQ(rule->evaluate(n), value) << "n=" << n;
  }
}

TEST(PluralExpressionTest, DivisionByZeroIsAnEvaluationError) {
  const struct {
    const char* expression;
    std::uint64_t n;
  } cases[] = {{"n / 0", 5}, {"n % 0", 5}, {"10 / n", 0}, {"10 % (n - n)", 9}, {"n ? 0 : 1 / n", 0}};
  for (const auto& c : cases) {
    const std::optional<PluralExpression> rule = PluralExpression::parse(c.expression);
    ASSERT_TRUE(rule) << c.expression;
    EXPECT_EQ(rule->evaluate(c.n), std::nullopt) << c.expression;
  }
}

TEST(PluralExpressionTest, RefusesWhatIsNotTheSubset) {
  // One level past kMaxDepth. The chains of 300 negations, 200 additions and 100 conditionals must
  // also be refused, and every refusal must set the error text.
  const std::string deepParens = std::string(PluralExpression::kMaxDepth + 1, '(') + "n" +
                                 std::string(PluralExpression::kMaxDepth + 1, ')');
  std::string longChain = "n";
  for (int i = 0; i < 200; ++i) longChain += " + n";
  std::string ternaries;
  for (int i = 0; i < 100; ++i) ternaries += "n == " + std::to_string(i) + " ? " + std::to_string(i) + " : ";
  ternaries += "0";
  const std::string cases[] = {
      "", "   ", "(n > 1", "n > 1)", "n >", "-n", "n--1", "n ^ 1", "n | 1", "n & 1", "n ? 1", "n ? 1 : ",
      "nplurals", "m", "n2", "1e3", "0x10", "n;", "n = 1", "n !! 1", "99999999999999999999999", deepParens,
      std::string(300, '!') + "n", longChain, ternaries, std::string(PluralExpression::kMaxLength + 1, ' ') + "n",
  };
  for (const std::string& text : cases) {
    std::string error;
    EXPECT_FALSE(PluralExpression::parse(text, &error)) << "accepted: " << text.substr(0, 60);
    EXPECT_FALSE(error.empty()) << text.substr(0, 60);
  }
}

TEST(PluralExpressionTest, NestingUpToTheLimitIsAccepted) {
  // Two levels below kMaxDepth parses, and the parentheses leave n as it is, so 42 gives 42.
  const int depth = PluralExpression::kMaxDepth - 2;
  const std::string text = std::string(depth, '(') + "n" + std::string(depth, ')');
  const std::optional<PluralExpression> rule = PluralExpression::parse(text);
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->evaluate(42), 42u);
}

TEST(PluralExpressionTest, HeadersGiveCountAndRule) {
  const struct {
    const char* header;
    bool valid;
    int count;
    std::vector<std::pair<std::uint64_t, std::optional<int>>> indexes;
  } cases[] = {
      {"nplurals=2; plural=(n != 1);", true, 2, {{1, 0}, {2, 1}}},
      {" nplurals = 3 ; plural = n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2 ", true, 3, {{1, 0}, {5, 1}, {0, 2}}},
      {"nplurals=1; plural=0;", true, 1, {{7, 0}}},
      {"plural=n != 1; nplurals=2;", true, 2, {{1, 0}, {3, 1}}},
      {"nplurals=2; nplurals=2;", false, 0, {}},
      // A rule that picks a form the header does not have, or divides by zero: no index.
      {"nplurals=2; plural=n;", true, 2, {{1, 1}, {2, std::nullopt}}},
      {"nplurals=2; plural=1/n;", true, 2, {{0, std::nullopt}, {1, 1}}},
      {"nplurals=2;", false, 0, {}},
      {"plural=n!=1;", false, 0, {}},
      {"nplurals=0; plural=0;", false, 0, {}},
      {"nplurals=x; plural=0;", false, 0, {}},
      {"nplurals=1000; plural=0;", false, 0, {}},
      {"nplurals=2; plural=(n>1;", false, 0, {}},
      {"nplurals=2; plural=n>1; extra", false, 0, {}},
  };
  // Key order is free, but a repeated key, a missing key, a count of 0, x or 1000, and trailing
  // text all fail. With nplurals=2 and plural=n, n = 2 gives value 2, which is not below 2, so
  // there is no index.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    std::string error;
    const std::optional<PluralForms> forms = PluralForms::parse(c.header, &error);
    ASSERT_EQ(forms.has_value(), c.valid) << error;
    if (!forms) continue;
    EXPECT_EQ(forms->count(), c.count);
    for (const auto& [n, index] : c.indexes) EXPECT_EQ(forms->index(n), index) << "n=" << n;
  }
  // The default has two forms and gives form 0 for 0 and 1 and form 1 for 2, as the (n>1) rule
  // does.
  EXPECT_EQ(PluralForms::defaultForms().count(), 2);
  EXPECT_EQ(PluralForms::defaultForms().index(1), 0);
  EXPECT_EQ(PluralForms::defaultForms().index(0), 0);
  EXPECT_EQ(PluralForms::defaultForms().index(2), 1);
}

}  // namespace
