/*
 * Keeps one process-wide registry of built-in languages keyed by code, the local language code and
 * a cached pointer to that language, all guarded by one mutex; translate() resolves the cache
 * lazily under the lock and does the lookup itself after releasing it.
 */
#include "i18n/LanguageMgr.h"

#include "system_wrappers/TraceLog.h"

namespace I18n {

LanguageMgr& LanguageMgr::instance() {
  static LanguageMgr* manager = new LanguageMgr();  // never destroyed: late lookups stay safe
  return *manager;
}

void LanguageMgr::registerLanguage(std::shared_ptr<const ILanguage> language) {
  if (!language) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // A later language with the same code replaces the earlier one, but the cache is left alone, so
  // an already resolved language keeps answering until the code changes.
  registry_[language->code()] = std::move(language);
}

void LanguageMgr::setLocalLanCode(const QString& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (code == localCode_) return;
  localCode_ = code;
  current_.reset();  // looked up again by the new code on the next miss
}

QString LanguageMgr::localLanCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return localCode_;
}

QString LanguageMgr::translate(std::string_view key, bool* found) {
  if (found) *found = false;
  const QString asKey = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
  std::shared_ptr<const ILanguage> language;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (localCode_.isEmpty()) {
      LUMO_INFO("[I18n] translate locate lan is empty");
      return asKey;
    }
    if (!current_) {
      const auto registered = registry_.find(localCode_);
      if (registered != registry_.end()) current_ = registered->second;
      else LUMO_INFO("[I18n] can't find register lan: %s", localCode_.toUtf8().constData());
    }
    // Copying the shared pointer keeps the language alive while find() runs outside the lock, even
    // if resetForTests() clears the registry in the meantime.
    language = current_;
  }
  if (!language) {
    LUMO_ERROR("[I18n] translate lan is nullptr");
    return asKey;
  }
  if (const QString* text = language->find(key)) {
    if (found) *found = true;
    return *text;
  }
  LUMO_INFO("[I18n] missing msgId: %s", asKey.toUtf8().constData());
  return asKey;
}

void LanguageMgr::resetForTests() {
  std::lock_guard<std::mutex> lock(mutex_);
  localCode_.clear();
  registry_.clear();
  current_.reset();
}

}  // namespace I18n
