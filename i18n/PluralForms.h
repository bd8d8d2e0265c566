#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/PluralExpression.h"

namespace I18n {

// A catalogue's "Plural-Forms" header: how many forms each plural message has
// and the rule that picks one for a count.
class PluralForms {
 public:
  static constexpr int kMaxForms = 100;
  // The rule a catalogue without the header is read with.
  static constexpr char kDefaultHeader[] = "nplurals=2; plural=(n>1);";

  // "nplurals=<count>; plural=<expression>;" (the final ';' optional).
  static std::optional<PluralForms> parse(std::string_view header, std::string* error = nullptr);
  static const PluralForms& defaultForms();

  int count() const { return count_; }
  // The form for n; empty when the rule fails or picks a form that does not exist.
  std::optional<int> index(std::uint64_t n) const;

 private:
  PluralForms(int count, PluralExpression rule) : count_(count), rule_(std::move(rule)) {}

  int count_ = 2;
  PluralExpression rule_;
};

}  // namespace I18n
