#include "i18n/PoLayer.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include "i18n/LanguageTable.h"

namespace I18n {

namespace {

// The system's first preferred language when the table has it; English otherwise
// (the C locale names no language at all).
QString systemLanguage() {
  const QStringList preferred = QLocale::system().uiLanguages();
  if (preferred.isEmpty() || !isLanguageCode(preferred.front())) return QStringLiteral("en");
  return preferred.front();
}

}  // namespace

PoLayer& PoLayer::instance() {
  static PoLayer* layer = new PoLayer();  // never destroyed: late lookups stay safe
  return *layer;
}

void PoLayer::setLogCallback(LogCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  logCallback_ = std::move(callback);
}

void PoLayer::setMissingCallback(MissingCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  missingCallback_ = std::move(callback);
}

void PoLayer::log(int level, const std::string& text) const {
  if (logCallback_) logCallback_(level, text);
}

void PoLayer::init(const QString& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  folder_ = folder;
  if (!initialised_) {
    code_ = startLanguageLocked();
    initialised_ = true;
  }
  std::string problem;
  if (!loadLocked(code_, problem)) log(3, problem);
}

QString PoLayer::startLanguageLocked() const {
  // Only read, never set: other threads (the trace writer, the log cleaner) run
  // by now, and the environment is not safe to change under them.
  if (qEnvironmentVariableIsSet(kLanguageVariable)) {
    const QString requested = qEnvironmentVariable(kLanguageVariable);
    // The code becomes a file name: anything but a code of the table could lead out of the folder.
    if (isLanguageCode(requested)) return requested;
    log(2, std::string(kLanguageVariable) + " names no language of the table, ignored");
  }
  return systemLanguage();
}

bool PoLayer::initialised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialised_;
}

QString PoLayer::code() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return code_;
}

bool PoLayer::switchLanguage(const QString& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!initialised_) {
    log(3, "not initialized!");
    return false;
  }
  if (code == code_) {
    log(1, "set the same lan");
    return true;
  }
  code_ = code;
  std::string problem;
  const bool loaded = loadLocked(code, problem);
  if (!loaded) log(3, problem);
  return loaded;
}

bool PoLayer::loadLocked(const QString& code, std::string& problem) {
  catalogue_.clear();
  if (code.isEmpty()) {
    problem = "no language code";
    return false;
  }
  if (!isLanguageCode(code)) {
    problem = "not a language of the table, built-in texts are used";
    return false;
  }
  if (code == QLatin1String(kTranslateToKeyCode)) return true;
  const QString path = QDir(folder_).absoluteFilePath(code + QStringLiteral(".po"));
  if (!QFileInfo(path).isFile()) {
    log(1, "no catalogue " + path.toStdString() + ", built-in texts are used");
    return true;
  }
  if (!catalogue_.load(path)) {
    problem = "catalogue rejected, built-in texts are used: " + catalogue_.errorString().toStdString();
    return false;
  }
  log(1, "catalogue " + path.toStdString() + " read, " + std::to_string(catalogue_.size()) + " messages");
  return true;
}

QString PoLayer::fallback(std::string_view key, bool* found) {
  MissingCallback missing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    missing = missingCallback_;
  }
  // Called without the lock: the callback logs and may look things up itself.
  if (missing) return missing(key, found);
  if (found) *found = false;
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

QString PoLayer::translate(std::string_view key, bool* found) {
  if (found) *found = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialised_) log(3, "not initialized!");
    if (code_ == QLatin1String(kTranslateToKeyCode))
      return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    if (std::optional<QString> text = catalogue_.find(key)) return *text;
  }
  return fallback(key, found);
}

QString PoLayer::translate(std::string_view singular, std::string_view plural, std::uint64_t n, bool* found) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code_ != QLatin1String(kTranslateToKeyCode) && initialised_) {
      if (std::optional<QString> text = catalogue_.findPlural(singular, n)) {
        if (found) *found = true;
        return *text;
      }
    }
  }
  // No usable plural form: the English rule picks which key to look up.
  return translate(n == 1 ? singular : plural, found);
}

void PoLayer::resetForTests() {
  std::lock_guard<std::mutex> lock(mutex_);
  initialised_ = false;
  code_.clear();
  folder_.clear();
  catalogue_.clear();
  logCallback_ = nullptr;
  missingCallback_ = nullptr;
}

}  // namespace I18n
