/*
 * Reads PO text into PoContents in one strict pass and throws Failure at the first problem.
 * Reader::run() checks the whole buffer for UTF-8, splits it into lines and passes each to
 * readLine(), which routes comments, keywords and continuation strings; target_ names the string
 * that quoted text is appended to. An entry collects in entry_ until a comment, a new msgctxt or
 * msgid, or the end of input commits it as a message, the header or nothing. finish() then reads
 * the header's charset and Plural-Forms and checks every stored plural entry against nplurals.
 */
#include "i18n/PoParser.h"

#include <cctype>
#include <string_view>
#include <utility>

namespace I18n {

// The lead byte fixes the number of continuation bytes and the smallest code the sequence may
// carry. Example: C0 80 decodes to 0, below the minimum 0x80, so it is overlong; ED A0 80 decodes
// to 0xD800, a surrogate; a lone 0x80 matches no lead pattern.
std::optional<std::size_t> firstBadUtf8(const char* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  while (i < size) {
    const unsigned char lead = bytes[i];
    if (lead == 0) return i;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    std::uint32_t code = 0;
    std::uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) extra = 1, code = lead & 0x1F, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0) extra = 2, code = lead & 0x0F, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0) extra = 3, code = lead & 0x07, minimum = 0x10000;
    else return i;
    // Fewer than `extra` bytes follow the lead, so the sequence is cut off.
    if (size - i <= static_cast<std::size_t>(extra)) return i;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = bytes[i + static_cast<std::size_t>(k)];
      if ((next & 0xC0) != 0x80) return i;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return std::nullopt;
}

namespace {

// Indexes above this fail while they are read; the real bound, nplurals, is checked in finish().
constexpr int kMaxPluralIndex = PluralForms::kMaxForms;

struct Entry {
  int line = 0;
  bool fuzzy = false;
  bool hasContext = false, hasId = false, hasPlural = false, hasSingleStr = false;
  std::string context, id, plural;
  std::vector<std::string> forms;

  bool started() const { return hasContext || hasId; }
  // A plural entry needs at least one msgstr[i]; whether the count matches nplurals is checked
  // later.
  bool complete() const { return hasId && (hasPlural ? !forms.empty() : hasSingleStr); }
};

struct Failure {
  PoProblem problem;
};

// parse() catches only Failure, and the whole file is dropped with it.
[[noreturn]] void fail(int line, std::string message) { throw Failure{{line, std::move(message)}}; }

// Line breaks are not spaces here: run() splits on '\n' and strips a trailing '\r' first.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

class Reader {
 public:
  explicit Reader(const QByteArray& bytes) : bytes_(bytes) {}

  PoContents run() {
    // The raw bytes are checked up front; bytes made by escapes are checked in commit().
    if (const auto bad = firstBadUtf8(bytes_.constData(), static_cast<std::size_t>(bytes_.size())))
      fail(lineAt(*bad), bytes_.at(static_cast<qsizetype>(*bad)) == 0 ? "NUL byte in file" : "text is not UTF-8");
    std::size_t start = 0;
    const std::string_view all(bytes_.constData(), static_cast<std::size_t>(bytes_.size()));
    while (start < all.size()) {
      std::size_t end = all.find('\n', start);
      // lastLine_ only changes the wording of an unterminated-string error.
      lastLine_ = end == std::string_view::npos;
      if (lastLine_) end = all.size();
      std::string_view text = all.substr(start, end - start);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      ++line_;
      readLine(text);
      start = end + 1;
    }
    // The last entry has no following line to commit it.
    if (entry_.started()) {
      if (!entry_.complete()) fail(entry_.line, "file ends inside an entry");
      commit();
    }
    return finish();
  }

 private:
  int lineAt(std::size_t offset) const {
    int line = 1;
    for (std::size_t i = 0; i < offset; ++i)
      if (bytes_.at(static_cast<qsizetype>(i)) == '\n') ++line;
    return line;
  }

  void readLine(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    // Blank lines neither start nor end an entry.
    if (pos == text.size()) return;
    if (text[pos] == '#') return comment(text.substr(pos));
    if (text[pos] == '"') {
      // target_ is null at the start, after a comment and after a commit, so a string there has
      // nothing to extend.
      if (!target_) fail(line_, "string without a keyword");
      return strings(text, pos, *target_);
    }
    keyword(text, pos);
  }

  // Any comment ends the entry being read: a complete one is committed and an incomplete one
  // fails, so comments cannot sit between an entry's keywords.
  void comment(std::string_view text) {
    if (entry_.started()) {
      if (!entry_.complete()) fail(line_, "comment inside an entry");
      commit();
    }
    target_ = nullptr;
    // An obsolete entry takes the flags written above it: they never reach the next live one.
    if (text.substr(0, 2) == "#~") {
      std::string_view rest = text.substr(2);
      while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
      // Only an obsolete msgid or msgctxt line clears the flag; other "#~" lines leave it alone.
      if (rest.substr(0, 5) == "msgid" || rest.substr(0, 7) == "msgctxt") pendingFuzzy_ = false;
      return;
    }
    if (text.substr(0, 2) != "#,") return;
    std::string_view flags = text.substr(2);
    // Example: "#, fuzzy, c-format" splits into " fuzzy" and " c-format"; trimming lets the first
    // one match.
    while (!flags.empty()) {
      const std::size_t comma = flags.find(',');
      std::string_view flag = flags.substr(0, comma);
      while (!flag.empty() && isSpace(flag.front())) flag.remove_prefix(1);
      while (!flag.empty() && isSpace(flag.back())) flag.remove_suffix(1);
      if (flag == "fuzzy") pendingFuzzy_ = true;
      flags = comma == std::string_view::npos ? std::string_view() : flags.substr(comma + 1);
    }
  }

  void keyword(std::string_view text, std::size_t pos) {
    const std::size_t begin = pos;
    while (pos < text.size() && (std::isalpha(static_cast<unsigned char>(text[pos])) || text[pos] == '_')) ++pos;
    const std::string_view word = text.substr(begin, pos - begin);
    int index = -1;
    // '[' must follow msgstr directly; "msgstr [0]" reads as a plain msgstr and then fails for
    // lacking a string.
    if (word == "msgstr" && pos < text.size() && text[pos] == '[') index = pluralIndex(text, pos);

    if (word == "msgctxt") {
      // msgctxt always begins a new entry, which commits the previous one or fails if that one has
      // no msgstr.
      startEntry();
      if (entry_.hasContext) fail(line_, "second msgctxt in one entry");
      entry_.hasContext = true;
      target_ = &entry_.context;
    } else if (word == "msgid") {
      // A msgid right after this entry's msgctxt stays in the entry; any other msgid begins a new
      // one.
      if (!entry_.hasContext || entry_.hasId) startEntry();
      entry_.hasId = true;
      target_ = &entry_.id;
    } else if (word == "msgid_plural") {
      if (!entry_.hasId || entry_.hasPlural || entry_.hasSingleStr || !entry_.forms.empty())
        fail(line_, "msgid_plural out of place");
      entry_.hasPlural = true;
      target_ = &entry_.plural;
    } else if (word == "msgstr" && index < 0) {
      if (!entry_.hasId || entry_.hasSingleStr) fail(line_, "msgstr out of place");
      if (entry_.hasPlural) fail(line_, "plural message needs msgstr[index]");
      entry_.hasSingleStr = true;
      entry_.forms.emplace_back();
      target_ = &entry_.forms.back();
    } else if (word == "msgstr") {
      if (!entry_.hasId || !entry_.hasPlural) fail(line_, "msgstr[" + std::to_string(index) + "] without msgid_plural");
      // Indexes must run 0, 1, 2 in order: msgstr[0] followed by msgstr[2] fails with "msgstr
      // index 2 where 1 was expected".
      if (index != static_cast<int>(entry_.forms.size()))
        fail(line_, "msgstr index " + std::to_string(index) + " where " + std::to_string(entry_.forms.size()) +
                        " was expected");
      entry_.forms.emplace_back();
      target_ = &entry_.forms.back();
    } else if (word.empty()) {
      fail(line_, "syntax error");
    } else {
      fail(line_, "unknown keyword '" + std::string(word) + "'");
    }
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    // Every keyword line must carry at least one quoted string.
    if (pos == text.size() || text[pos] != '"') fail(line_, "keyword '" + std::string(word) + "' without a string");
    strings(text, pos, *target_);
  }

  int pluralIndex(std::string_view text, std::size_t& pos) {
    ++pos;  // '['
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    int index = 0;
    bool digits = false;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      index = index * 10 + (text[pos] - '0');
      // Checked after each digit, so the value never grows past 1009 and cannot overflow.
      if (index > kMaxPluralIndex) fail(line_, "msgstr index out of range");
      digits = true;
      ++pos;
    }
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    if (!digits || pos == text.size() || text[pos] != ']') fail(line_, "malformed msgstr index");
    ++pos;
    return index;
  }

  // A new entry begins: the previous one must be whole.
  void startEntry() {
    if (entry_.started()) {
      if (!entry_.complete()) fail(line_, "entry without msgstr");
      commit();
    }
    entry_ = Entry{};
    entry_.line = line_;
    // A fuzzy flag read since the last entry moves into this one and is cleared.
    entry_.fuzzy = std::exchange(pendingFuzzy_, false);
  }

  // One or more quoted strings up to the end of the line (a '#' comment may follow).
  void strings(std::string_view text, std::size_t pos, std::string& out) {
    // Adjacent strings on one line join: "a" "b" appends "ab".
    while (true) {
      pos = quoted(text, pos, out);
      while (pos < text.size() && isSpace(text[pos])) ++pos;
      if (pos == text.size() || text[pos] == '#') return;
      if (text[pos] != '"') fail(line_, "syntax error after string");
    }
  }

  std::size_t quoted(std::string_view text, std::size_t pos, std::string& out) {
    ++pos;  // opening quote
    while (pos < text.size()) {
      const char c = text[pos++];
      if (c == '"') return pos;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      // A backslash as the last character escapes nothing, so the string is unterminated.
      if (pos == text.size()) break;
      pos = escape(text, pos, out);
    }
    fail(line_, lastLine_ ? "file ends inside a string" : "end of line inside a string");
  }

  std::size_t escape(std::string_view text, std::size_t pos, std::string& out) {
    const char c = text[pos++];
    switch (c) {
      case 'n': out.push_back('\n'); return pos;
      case 't': out.push_back('\t'); return pos;
      case 'r': out.push_back('\r'); return pos;
      case 'b': out.push_back('\b'); return pos;
      case 'f': out.push_back('\f'); return pos;
      case 'v': out.push_back('\v'); return pos;
      case 'a': out.push_back('\a'); return pos;
      case '\\': out.push_back('\\'); return pos;
      case '"': out.push_back('"'); return pos;
      default: break;
    }
    unsigned value = 0;
    // Octal takes one to three digits: "\101" gives 65, "\777" gives 511 and fails as out of
    // range.
    if (c >= '0' && c <= '7') {
      value = static_cast<unsigned>(c - '0');
      for (int k = 0; k < 2 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7'; ++k)
        value = value * 8 + static_cast<unsigned>(text[pos++] - '0');
    } else if (c == 'x' && pos < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos]))) {
      // Hex reads digits until the value passes 0xFF: "\x41" gives 0x41, while "\x100" reaches
      // 0x100 and fails.
      while (pos < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos]))) {
        const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(text[pos++])));
        value = value * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : h - 'a' + 10);
        if (value > 0xFF) break;
      }
    } else {
      fail(line_, std::string("invalid escape sequence \\") + c);
    }
    if (value > 0xFF) fail(line_, "escaped character out of range");
    if (value == 0) fail(line_, "escaped NUL character");
    out.push_back(static_cast<char>(value));
    return pos;
  }

  void commit() {
    // entry_ and target_ are reset first, so the next line starts with no entry and no string to
    // extend.
    Entry entry = std::exchange(entry_, Entry{});
    target_ = nullptr;
    // Escapes such as "\xff" can make bytes the file-wide check in run() never saw.
    for (const std::string* text : {&entry.context, &entry.id, &entry.plural})
      if (firstBadUtf8(text->data(), text->size())) fail(entry.line, "escapes make text that is not UTF-8");
    for (const std::string& form : entry.forms)
      if (firstBadUtf8(form.data(), form.size())) fail(entry.line, "escapes make text that is not UTF-8");

    std::string key = entry.hasContext ? entry.context + '\x04' + entry.id : entry.id;
    // lines_ holds every committed key, fuzzy and untranslated ones included, so duplicates fail
    // even when neither copy is used; the header's key is empty, so a second header fails here
    // too.
    const auto [first, inserted] = lines_.emplace(key, entry.line);
    if (!inserted) fail(entry.line, "duplicate message (first defined at line " + std::to_string(first->second) + ")");

    if (!entry.hasContext && entry.id.empty()) {
      // The header is used even when marked fuzzy, as gettext does.
      if (entry.hasPlural) fail(entry.line, "header entry with a plural form");
      // forms holds exactly one string here: the plural case was refused above and complete()
      // requires the single msgstr.
      contents_.header = entry.forms.front();
      headerLine_ = entry.line;
      return;
    }
    bool translated = false;
    for (const std::string& form : entry.forms) translated = translated || !form.empty();
    // Fuzzy entries and entries whose forms are all empty are dropped; a plural entry with only
    // some forms filled is kept, and lookups treat its empty forms as missing.
    if (entry.fuzzy || !translated) return;
    // Only entries that are used must match the plural count, as the gettext tools see it.
    if (entry.hasPlural) pluralLines_.emplace_back(entry.line, static_cast<int>(entry.forms.size()));
    contents_.messages.emplace(std::move(key), std::move(entry.forms));
  }

  PoContents finish() {
    // One "Name: value" field per line; lines without ':' are skipped.
    std::string_view header = contents_.header;
    std::optional<std::string_view> pluralHeader;
    while (!header.empty()) {
      const std::size_t end = header.find('\n');
      const std::string_view field = header.substr(0, end);
      header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
      const std::size_t colon = field.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = field.substr(0, colon);
      const std::string_view value = field.substr(colon + 1);
      if (name == "Content-Type") checkCharset(value);
      // gettext reads the first one; a later one must not change the rule.
      if (name == "Plural-Forms" && !pluralHeader) pluralHeader = value;
    }
    if (pluralHeader) {
      std::string why;
      contents_.pluralForms = PluralForms::parse(*pluralHeader, &why);
      // The error points at the header entry's line.
      if (!contents_.pluralForms) fail(headerLine_, why);
    } else {
      contents_.pluralForms = PluralForms::defaultForms();
    }
    const int count = contents_.pluralForms->count();
    // Example: with nplurals=3, an entry of two forms fails as having 2 forms, and one of four
    // fails as index 3 out of range.
    for (const auto& [line, forms] : pluralLines_) {
      if (forms > count)
        fail(line, "msgstr index " + std::to_string(forms - 1) + " out of range for nplurals=" + std::to_string(count));
      if (forms < count)
        fail(line, "plural message has " + std::to_string(forms) + " forms but nplurals=" + std::to_string(count));
    }
    return std::move(contents_);
  }

  void checkCharset(std::string_view value) {
    // Example: " text/plain; charset=UTF-8" yields "utf-8": the name ends at ';' or a space and is
    // lowercased. A value without "charset=" is accepted.
    const std::size_t at = value.find("charset=");
    if (at == std::string_view::npos) return;
    std::string charset;
    for (std::size_t i = at + 8; i < value.size() && value[i] != ';' && !isSpace(value[i]); ++i)
      charset.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(value[i]))));
    if (charset != "utf-8" && charset != "utf8") fail(headerLine_, "unsupported charset '" + charset + "' (only UTF-8)");
  }

  // Refers to the caller's buffer, so a Reader must not outlive the bytes it was given.
  const QByteArray& bytes_;
  int line_ = 0;
  bool lastLine_ = false;
  Entry entry_;
  // Points into entry_; keyword() sets it after each startEntry(), before any text is appended.
  std::string* target_ = nullptr;
  bool pendingFuzzy_ = false;
  // Each committed key mapped to the line where it was first defined, for the duplicate message.
  std::unordered_map<std::string, int> lines_;
  std::vector<std::pair<int, int>> pluralLines_;
  int headerLine_ = 0;
  PoContents contents_;
};

}  // namespace

std::optional<PoContents> PoParser::parse(const QByteArray& bytes, PoProblem& problem) {
  try {
    // Each call uses a fresh Reader, so no state carries over between files.
    return Reader(bytes).run();
  } catch (const Failure& failure) {
    problem = failure.problem;
    return std::nullopt;
  }
}

}  // namespace I18n
