/*
 * Connects Qt callers to PoLayer. init() sends PoLayer's log lines to the trace log and its
 * missing keys to LanguageMgr, then registers English there. set_language() maps a number to a
 * language code, notes whether that code's PO file exists, and switches PoLayer to it. translate()
 * returns PoLayer's text and hands each answer that came back with found false to
 * translationMissing(), which logs it and reports it through the report callback up to a limit.
 * mutex_ guards this object's own fields.
 */
#include "i18n/QtI18n.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

#include "i18n/LanguageEn.h"
#include "i18n/LanguageMgr.h"
#include "i18n/LanguageTable.h"
#include "i18n/PoLayer.h"
#include "system_wrappers/TraceLog.h"

namespace {

void logFromPoLayer(int level, const std::string& text) {
  // Levels outside 0 to 3 are dropped.
  switch (level) {
    case 0: LUMO_DEBUG("[I18n] error: %s", text.c_str()); break;
    case 1: LUMO_INFO("[I18n] info: %s", text.c_str()); break;
    case 2: LUMO_WARN("[I18n] warning: %s", text.c_str()); break;
    case 3: LUMO_ERROR("[I18n] error: %s", text.c_str()); break;
    default: break;
  }
}

QString missingFromPoLayer(std::string_view key, bool* found) { return I18n::LanguageMgr::instance().translate(key, found); }

}  // namespace

QtI18n& QtI18n::instance() {
  static QtI18n* single = new QtI18n();  // never destroyed: widgets may look texts up late
  return *single;
}

void QtI18n::init(const QString& folder) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated call with the same folder does nothing; a new folder runs the whole setup again.
    if (initialised_ && folder == folder_) return;
    folder_ = folder;
    initialised_ = true;
  }
  LUMO_INFO("[I18n] i18n locate_dir: %s", folder.toUtf8().constData());
  I18n::PoLayer& layer = I18n::PoLayer::instance();
  // Callbacks are set before layer.init(), so what it logs while choosing and loading a language
  // reaches the trace log.
  layer.setLogCallback(&logFromPoLayer);
  layer.setMissingCallback(&missingFromPoLayer);
  layer.init(folder);
  I18n::LanguageMgr& languages = I18n::LanguageMgr::instance();
  languages.registerLanguage(std::make_shared<I18n::LanguageEn>());
  languages.setLocalLanCode(QStringLiteral("en"));
  LUMO_INFO("[I18n] set Local lan code: %s", "en");
}

bool QtI18n::set_language(int value) {
  const QString code = I18n::languageCode(value);
  // An unknown number is not refused: its value is still stored, and switchLanguage() gets the
  // empty code and returns false.
  if (code.isEmpty()) LUMO_INFO("not support type: %d", value);
  LUMO_INFO("[I18n] info: %s", code.toUtf8().constData());
  QString path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    path = QDir(folder_).absoluteFilePath(code + QStringLiteral(".po"));
    // Kept only to go out with miss reports; PoLayer checks the file again when it loads.
    poExists_ = !code.isEmpty() && QFileInfo(path).isFile();
    currentLanguage_ = value;
    languageSet_ = true;
    if (!poExists_) LUMO_INFO("not find lan po file: %s", path.toUtf8().constData());
  }
  return I18n::PoLayer::instance().switchLanguage(code);
}

QString QtI18n::get_cur_language() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!languageSet_) {
    LUMO_INFO("init i18n first!");
    // Before any set_language() this is "en", whatever language PoLayer started with.
    return QStringLiteral("en");
  }
  return I18n::languageCode(currentLanguage_);
}

QString QtI18n::translate(const char* key) {
  // A null key gives an empty string and no miss report.
  if (!key) return {};
  bool found = true;
  const QString text = I18n::PoLayer::instance().translate(key, &found);
  if (!found) translationMissing(text);
  return text;
}

QString QtI18n::translate(const char* singular, const char* plural, std::int64_t n) {
  if (!singular || !plural) return {};
  bool found = true;
  // A negative count reads like its magnitude ("-1 day").
  const std::uint64_t count = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const QString text = I18n::PoLayer::instance().translate(singular, plural, count, &found);
  if (!found) translationMissing(text);
  return text;
}

// The argument is the text translate() got back with found false.
void QtI18n::translationMissing(const QString& key) {
  LUMO_WARN("[I18n] waring: missing msgid: %s", key.toUtf8().constData());
  ReportCallback report;
  QMap<QString, QString> params;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Without a callback a miss is only logged, not counted.
    if (!reportCallback_) return;
    ++missCount_;
    // With a limit L, misses 1 to L-1 are reported; from L on they are only counted.
    if (missCount_ >= kReportedMissLimit) return;
    report = reportCallback_;
    params.insert(QStringLiteral("cur_lan"), I18n::PoLayer::instance().code());
    params.insert(QStringLiteral("po_dir"), folder_);
    params.insert(QStringLiteral("po_exist"), poExists_ ? QStringLiteral("1") : QStringLiteral("0"));
    params.insert(QStringLiteral("missing_id"), key);
  }
  // Called on a copy outside the lock, so the callback can use this object again.
  report(QStringLiteral("i18n_init_fail"), params);
}

void QtI18n::setReportCallback(ReportCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  reportCallback_ = std::move(callback);
}

bool QtI18n::isInitialised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialised_;
}

QString QtI18n::folder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return folder_;
}

int QtI18n::currentLanguage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentLanguage_;
}

bool QtI18n::poExists() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return poExists_;
}

int QtI18n::missCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return missCount_;
}

void QtI18n::resetForTests() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    initialised_ = false;
    languageSet_ = false;
    folder_.clear();
    currentLanguage_ = -1;
    poExists_ = false;
    reportCallback_ = nullptr;
    missCount_ = 0;
  }
  // The other singletons are reset after mutex_ is released.
  I18n::PoLayer::instance().resetForTests();
  I18n::LanguageMgr::instance().resetForTests();
}
