#pragma once

#include <QString>
#include <string_view>

namespace I18n {

// A language built into the program: its code and its texts by message key.
class ILanguage {
 public:
  virtual ~ILanguage() = default;
  virtual QString code() const = 0;
  // The text of `key`; null when the language has none.
  virtual const QString* find(std::string_view key) const = 0;
};

}  // namespace I18n
