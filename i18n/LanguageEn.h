#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>

#include "i18n/ILanguage.h"

namespace I18n {

struct TextPair {
  const char* key;
  const char* text;
};

// FNV-1a over the key's bytes.
struct Fnv1aHash {
  std::size_t operator()(std::string_view key) const noexcept {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : key) hash = (hash ^ byte) * 1099511628211ull;
    return static_cast<std::size_t>(hash);
  }
};

// The built-in English texts; every catalogue falls back to them.
class LanguageEn : public ILanguage {
 public:
  QString code() const override { return QStringLiteral("en"); }
  const QString* find(std::string_view key) const override;

  // Every key and English text, in the order they are listed.
  static std::span<const TextPair> pairs();

 private:
  using Table = std::unordered_map<std::string_view, QString, Fnv1aHash>;
  static const Table& table();
};

}  // namespace I18n
