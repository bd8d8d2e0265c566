/*
 * Reads a catalogue plural header such as "nplurals=2; plural=(n != 1);" into a form count and a
 * parsed PluralExpression, then maps a number n to the index of its plural form; defaultForms()
 * parses the built-in header once.
 */
#include "i18n/PluralForms.h"

#include <cctype>

namespace I18n {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// "name = value" at the start of `text`; the value runs to the next ';'.
bool field(std::string_view& text, std::string_view name, std::string_view& value) {
  // On success, text is left just past the ';', or empty when there is none; for the header above,
  // the first call yields "2" and leaves " plural=(n != 1);".
  text = trim(text);
  // "plural" also matches the start of "plurals=3", but the check that follows then finds 's'
  // rather than '=' and the field fails.
  if (text.substr(0, name.size()) != name) return false;
  std::string_view rest = trim(text.substr(name.size()));
  if (rest.empty() || rest.front() != '=') return false;
  rest.remove_prefix(1);
  const std::size_t end = rest.find(';');
  value = trim(rest.substr(0, end));
  text = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return true;
}

bool setError(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

}  // namespace

std::optional<PluralForms> PluralForms::parse(std::string_view header, std::string* error) {
  std::string_view count;
  std::string_view expression;
  // Either order, each once, as the gettext tools accept them.
  bool haveCount = false;
  bool haveRule = false;
  // At most two fields are read; a field that is neither the missing one nor recognised stops the
  // loop and is reported below.
  for (int i = 0; i < 2 && !trim(header).empty(); ++i) {
    if (!haveCount && field(header, "nplurals", count)) haveCount = true;
    else if (!haveRule && field(header, "plural", expression)) haveRule = true;
    else break;
  }
  if (!haveCount) return setError(error, "no nplurals in plural header"), std::nullopt;
  if (!haveRule) return setError(error, "no plural rule in plural header"), std::nullopt;
  if (!trim(header).empty()) return setError(error, "unexpected text after the plural rule"), std::nullopt;

  int forms = 0;
  for (char c : count) {
    // Testing the bound before each multiply keeps forms within one digit above kMaxForms, so a
    // long run of digits cannot overflow int.
    if (!std::isdigit(static_cast<unsigned char>(c)) || forms > kMaxForms)
      return setError(error, "bad nplurals value"), std::nullopt;
    forms = forms * 10 + (c - '0');
  }
  if (count.empty() || forms < 1 || forms > kMaxForms) return setError(error, "bad nplurals value"), std::nullopt;

  std::string why;
  std::optional<PluralExpression> rule = PluralExpression::parse(expression, &why);
  if (!rule) return setError(error, "bad plural rule: " + why), std::nullopt;
  return PluralForms(forms, std::move(*rule));
}

const PluralForms& PluralForms::defaultForms() {
  static const PluralForms* forms = new PluralForms(*parse(kDefaultHeader));
  return *forms;
}

std::optional<int> PluralForms::index(std::uint64_t n) const {
  const std::optional<std::uint64_t> picked = rule_.evaluate(n);
  // A rule value at or past the form count, or an empty value from a division by zero, yields no
  // index; with nplurals=2, a value of 2 is rejected.
  if (!picked || *picked >= static_cast<std::uint64_t>(count_)) return std::nullopt;
  return static_cast<int>(*picked);
}

}  // namespace I18n
