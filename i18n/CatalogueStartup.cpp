#include "i18n/CatalogueStartup.h"

#include <QDir>

#include "i18n/LanguageTable.h"
#include "i18n/QtI18n.h"
#include "platform/LumoConfig.h"
#include "system_wrappers/TraceLog.h"

namespace i18n {

namespace {

constexpr char kInstallerKey[] = "installer_cur_lan";
constexpr char kLanguageKey[] = "cur_lan";
constexpr char kLanguageFile[] = "Language";
constexpr int kNoInstallerValue = -100;

void writeLanguage(QSettings& file, int value) {
  file.setValue(kLanguageKey, value);
  file.sync();  // QSettings replaces the file whole
  if (file.status() == QSettings::AccessError) LUMO_WARN("write %s fail", file.fileName().toUtf8().constData());
}

}  // namespace

int chooseLanguageValue(QSettings& userStore, const QString& configFolder) {
  QSettings languageFile(QDir(configFolder).absoluteFilePath(kLanguageFile), QSettings::IniFormat);
  // Anything but a number counts as no installer choice, never as English.
  bool readableInstaller = false;
  int installer = userStore.value(kInstallerKey, kNoInstallerValue).toInt(&readableInstaller);
  if (!readableInstaller) installer = kNoInstallerValue;
  userStore.remove(kInstallerKey);
  userStore.sync();
  // The host reads the file with the same bound: a value outside it is never written there.
  if (installer >= I18n::kFirstLanguage && installer <= I18n::kLastLanguage) {
    writeLanguage(languageFile, installer);
    return installer;
  }
  if (installer != kNoInstallerValue) LUMO_WARN("installer_cur_lan out of range: %d", installer);
  bool readable = false;
  int value = languageFile.value(kLanguageKey, 0).toInt(&readable);
  if (!readable || value < I18n::kFirstLanguage || value > I18n::kLastLanguage) {
    value = 0;
    writeLanguage(languageFile, value);
  }
  return value;
}

void initCatalogue(QSettings& userStore, const QString& folder) {
  QtI18n& catalogue = QtI18n::instance();
  catalogue.init(folder.isEmpty() ? LumoConfig::path::getI18nPoPath() : folder);
  catalogue.set_language(chooseLanguageValue(userStore, LumoConfig::path::getConfigPath()));
}

}  // namespace i18n
