#pragma once

#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "i18n/ILanguage.h"

namespace I18n {

// The built-in languages by code and the one that answers when a catalogue
// lacks a key (the local language, "en" once the catalogue has started).
class LanguageMgr {
 public:
  static LanguageMgr& instance();

  void registerLanguage(std::shared_ptr<const ILanguage> language);
  void setLocalLanCode(const QString& code);
  QString localLanCode() const;

  // The built-in text of key; the key itself (found = false) when there is none.
  QString translate(std::string_view key, bool* found = nullptr);

  void resetForTests();

 private:
  LanguageMgr() = default;

  mutable std::mutex mutex_;
  QString localCode_;
  std::map<QString, std::shared_ptr<const ILanguage>> registry_;
  std::shared_ptr<const ILanguage> current_;
};

}  // namespace I18n
