/*
 * Loads one PO file into a PoCatalog and answers lookups from it. load() checks the file on disk
 * and hands its bytes to loadData(), which runs PoParser and either keeps the parsed contents or
 * calls reject(). reject() empties the contents and records the error text and line. Lookups build
 * the same "context\x04msgid" key the parser stores and read the forms vector behind it, so an
 * emptied catalogue answers every lookup with nothing.
 */
#include "i18n/PoCatalog.h"

#include <QFile>
#include <QFileInfo>

namespace I18n {

bool PoCatalog::load(const QString& path) {
  clear();
  const QFileInfo info(path);
  if (!info.isFile()) return reject(path, 0, QStringLiteral("no such file"));
  // Refused before reading: a huge file never reaches memory.
  if (info.size() > kMaxFileSize)
    return reject(path, 0, QStringLiteral("file too large (%1 bytes, limit %2)").arg(info.size()).arg(kMaxFileSize));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return reject(path, 0, file.errorString());
  // The file may have grown since it was measured: read one byte past the limit to notice.
  const QByteArray bytes = file.read(kMaxFileSize + 1);
  if (bytes.size() > kMaxFileSize) return reject(path, 0, QStringLiteral("file too large (limit %1)").arg(kMaxFileSize));
  if (file.error() != QFileDevice::NoError) return reject(path, 0, file.errorString());
  return loadData(bytes, path);
}

// Clears again, so a direct call also drops the previous catalogue and error.
bool PoCatalog::loadData(const QByteArray& bytes, const QString& name) {
  clear();
  if (bytes.isEmpty()) return reject(name, 0, QStringLiteral("file is empty"));
  PoProblem problem;
  std::optional<PoContents> contents = PoParser::parse(bytes, problem);
  if (!contents) return reject(name, problem.line, QString::fromStdString(problem.message));
  contents_ = std::move(*contents);
  return true;
}

void PoCatalog::clear() {
  contents_ = PoContents{};
  error_.clear();
  errorLine_ = 0;
}

bool PoCatalog::reject(const QString& name, int line, const QString& message) {
  contents_ = PoContents{};
  errorLine_ = line;
  error_ = line > 0 ? QStringLiteral("%1:%2: %3").arg(name).arg(line).arg(message)
                    : QStringLiteral("%1: %2").arg(name, message);
  return false;
}

const std::vector<std::string>* PoCatalog::forms(std::string_view msgid, std::string_view context) const {
  std::string key;
  // An empty context looks up the plain msgid key.
  if (!context.empty()) {
    key.append(context);
    key.push_back('\x04');
  }
  key.append(msgid);
  const auto found = contents_.messages.find(key);
  return found == contents_.messages.end() ? nullptr : &found->second;
}

std::optional<QString> PoCatalog::find(std::string_view msgid, std::string_view context) const {
  const std::vector<std::string>* found = forms(msgid, context);
  // The parser stores only complete entries, so front() exists; an empty first form counts as
  // untranslated.
  if (!found || found->front().empty()) return std::nullopt;
  return QString::fromStdString(found->front());
}

std::optional<QString> PoCatalog::findPlural(std::string_view msgid, std::uint64_t n, std::string_view context) const {
  const std::vector<std::string>* found = forms(msgid, context);
  // pluralForms is set by every successful parse, so it is missing only on a cleared or rejected
  // catalogue.
  if (!found || !contents_.pluralForms) return std::nullopt;
  const std::optional<int> index = contents_.pluralForms->index(n);
  if (!index || static_cast<std::size_t>(*index) >= found->size()) return std::nullopt;
  const std::string& form = (*found)[static_cast<std::size_t>(*index)];
  if (form.empty()) return std::nullopt;
  return QString::fromStdString(form);
}

QString PoCatalog::headerField(std::string_view field) const {
  std::string_view header = contents_.header;
  while (!header.empty()) {
    const std::size_t end = header.find('\n');
    const std::string_view line = header.substr(0, end);
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    // The name must match case-sensitively and be followed directly by ':', so "Language" does not
    // match a "Language-Team:" line; "Language: fr" gives "fr" after trimming.
    if (line.size() > field.size() && line.substr(0, field.size()) == field && line[field.size()] == ':')
      return QString::fromStdString(std::string(line.substr(field.size() + 1))).trimmed();
  }
  return {};
}

// 0 marks a catalogue with no parsed contents.
int PoCatalog::pluralCount() const { return contents_.pluralForms ? contents_.pluralForms->count() : 0; }

}  // namespace I18n
