// The PO reader and the catalogue over it. Beyond not crashing: the reader and
// the catalogue agree on what the file holds; every message the parse produced
// is found again under its msgid (and context), with the text the parse gave;
// every text is well-formed UTF-8 that Qt reads back unchanged; plural lookups
// only ever pick an existing form; a refusal names a line of the file.
#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/PluralForms.h"
#include "i18n/PoCatalog.h"
#include "i18n/PoParser.h"

using I18n::PoCatalog;
using I18n::PoContents;
using I18n::PoParser;
using I18n::PoProblem;

namespace {

// Real catalogues are far smaller; the limit keeps each run quick.
constexpr std::size_t kMaxInput = 64 * 1024;
constexpr std::uint64_t kCounts[] = {0, 1, 2, 3, 4, 5, 11, 21, 22, 101, 111, 1000000,
                                     std::numeric_limits<std::uint64_t>::max()};

std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text.substr(0, 200)) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "po_catalogue_fuzz: %s\n", what.c_str());
  std::abort();
}

// Well-formed UTF-8 without NUL, which Qt decodes and encodes back byte for byte.
void checkText(const std::string& text, const char* what) {
  if (const auto bad = I18n::firstBadUtf8(text.data(), text.size()))
    broken(std::string(what) + " is not UTF-8 at byte " + std::to_string(*bad) + ": " + printable(text));
  if (QString::fromStdString(text).toStdString() != text)
    broken(std::string(what) + " does not survive Qt's UTF-8 round trip: " + printable(text));
}

// firstBadUtf8 against Qt's own UTF-8 decoder.
void checkUtf8Scan(const char* data, std::size_t size) {
  const std::optional<std::size_t> bad = I18n::firstBadUtf8(data, size);
  if (!bad) {
    const QByteArray bytes(data, static_cast<qsizetype>(size));
    if (QString::fromUtf8(bytes).toUtf8() != bytes) broken("text passed as UTF-8 that Qt does not read back");
    return;
  }
  if (*bad >= size) broken("first bad UTF-8 byte " + std::to_string(*bad) + " past the end");
  if (I18n::firstBadUtf8(data, *bad)) broken("the text before the first bad UTF-8 byte is bad too");
  if (data[*bad] == 0) return;  // NUL is well-formed to Qt; we refuse it on purpose
  const std::size_t rest = std::min<std::size_t>(4, size - *bad);
  const QString decoded = QString::fromUtf8(data + *bad, static_cast<qsizetype>(rest));
  if (decoded.isEmpty() || decoded.front() != QChar::ReplacementCharacter)
    broken("byte " + std::to_string(*bad) + " called bad UTF-8 but Qt decodes it: " +
           printable(std::string_view(data + *bad, rest)));
}

void checkLookups(const PoCatalog& catalog, const PoContents& contents) {
  if (!contents.pluralForms) broken("accepted catalogue without a plural rule");
  const I18n::PluralForms& rule = *contents.pluralForms;
  if (catalog.pluralCount() != rule.count()) broken("catalogue and reader disagree on nplurals");

  for (const auto& [key, forms] : contents.messages) {
    checkText(key, "message key");
    if (forms.empty()) broken("message without forms: " + printable(key));
    if (std::all_of(forms.begin(), forms.end(), [](const std::string& f) { return f.empty(); }))
      broken("untranslated message kept: " + printable(key));
    if (forms.size() > 1 && static_cast<int>(forms.size()) != rule.count())
      broken("plural message with " + std::to_string(forms.size()) + " forms under nplurals=" +
             std::to_string(rule.count()) + ": " + printable(key));
    for (const std::string& form : forms) checkText(form, "translation");

    // The key is "context\x04msgid" or msgid; either way of asking finds the message.
    const std::optional<QString> expected =
        forms.front().empty() ? std::nullopt : std::optional<QString>(QString::fromStdString(forms.front()));
    if (catalog.find(key) != expected) broken("find(key) does not give the first form: " + printable(key));
    const std::size_t separator = key.find('\x04');
    if (separator != std::string::npos && separator > 0) {
      const std::string_view context = std::string_view(key).substr(0, separator);
      const std::string_view msgid = std::string_view(key).substr(separator + 1);
      if (catalog.find(msgid, context) != expected)
        broken("find(msgid, context) does not give the first form: " + printable(key));
    }

    for (std::uint64_t n : kCounts) {
      const std::optional<int> index = rule.index(n);
      if (index && (*index < 0 || *index >= rule.count())) broken("plural rule picks a form past nplurals");
      std::optional<QString> want;
      if (index && static_cast<std::size_t>(*index) < forms.size() && !forms[static_cast<std::size_t>(*index)].empty())
        want = QString::fromStdString(forms[static_cast<std::size_t>(*index)]);
      if (catalog.findPlural(key, n) != want)
        broken("findPlural(n=" + std::to_string(n) + ") disagrees with the rule: " + printable(key));
    }
  }

  // The header field the catalogue reports is the rule it reads plural messages with.
  const QString pluralHeader = catalog.headerField("Plural-Forms");
  if (!pluralHeader.isEmpty()) {
    const std::optional<I18n::PluralForms> reported = I18n::PluralForms::parse(pluralHeader.toStdString());
    if (!reported || reported->count() != rule.count())
      broken("header field Plural-Forms \"" + printable(pluralHeader.toStdString()) + "\" is not the rule in use (nplurals=" +
             std::to_string(rule.count()) + ")");
    for (std::uint64_t n : kCounts)
      if (reported->index(n) != rule.index(n))
        broken("header field Plural-Forms picks another form than the rule in use for n=" + std::to_string(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  checkUtf8Scan(text, size);

  const QByteArray bytes(text, static_cast<qsizetype>(size));
  PoProblem problem;
  const std::optional<PoContents> contents = PoParser::parse(bytes, problem);
  PoCatalog catalog;
  const bool loaded = catalog.loadData(bytes, QStringLiteral("fuzz.po"));

  if (loaded != (contents.has_value() && size > 0)) broken("reader and catalogue disagree on accepting the file");
  if (!loaded) {
    if (catalog.errorString().isEmpty()) broken("refused without a reason");
    if (!catalog.isEmpty()) broken("refused catalogue keeps messages");
    const qsizetype lines = bytes.count('\n') + 1;
    if (catalog.errorLine() < 0 || catalog.errorLine() > lines)
      broken("refusal names line " + std::to_string(catalog.errorLine()) + " of a file of " + std::to_string(lines));
    if (!contents && catalog.errorLine() != problem.line) broken("catalogue and reader name different lines");
    return 0;
  }
  if (!catalog.errorString().isEmpty()) broken("accepted with an error text");
  if (catalog.size() != contents->messages.size()) broken("catalogue and reader hold different message counts");
  checkLookups(catalog, *contents);

  // Reading the same bytes again gives the same catalogue.
  PoProblem again;
  const std::optional<PoContents> second = PoParser::parse(bytes, again);
  if (!second || second->messages != contents->messages || second->header != contents->header)
    broken("a second parse of the same bytes differs");
  return 0;
}
