#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <string_view>

#include "i18n/PoParser.h"

namespace I18n {

// The translations of one PO file. A file that is missing, too large or not
// entirely well-formed leaves the catalogue empty; errorString() says why,
// with the line where reading stopped.
class PoCatalog {
 public:
  static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

  bool load(const QString& path);
  // `name` only labels error messages.
  bool loadData(const QByteArray& bytes, const QString& name);
  void clear();

  bool isEmpty() const { return contents_.messages.empty(); }
  std::size_t size() const { return contents_.messages.size(); }
  const QString& errorString() const { return error_; }
  int errorLine() const { return errorLine_; }

  // The translation of msgid (its first form for a plural message).
  std::optional<QString> find(std::string_view msgid, std::string_view context = {}) const;
  // The plural form the catalogue's rule picks for n; empty when there is no
  // such message or the rule fails or picks a form that is missing.
  std::optional<QString> findPlural(std::string_view msgid, std::uint64_t n, std::string_view context = {}) const;
  // The header's value for `field` ("Language", "Plural-Forms", ...).
  QString headerField(std::string_view field) const;
  int pluralCount() const;

 private:
  const std::vector<std::string>* forms(std::string_view msgid, std::string_view context) const;
  bool reject(const QString& name, int line, const QString& message);

  PoContents contents_;
  QString error_;
  int errorLine_ = 0;
};

}  // namespace I18n
