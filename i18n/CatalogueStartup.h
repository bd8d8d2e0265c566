#pragma once

#include <QSettings>
#include <QString>

namespace i18n {

// The language value to start with: a value of the table (0 to 28) the
// installer left in the per-user store (taken once, then removed, and kept in
// the "Language" file of the configuration folder), else the file's "cur_lan",
// where a value outside the table is replaced by English and written back. An
// installer value outside the table is removed and otherwise ignored.
int chooseLanguageValue(QSettings& userStore, const QString& configFolder);

// Starts the catalogue once per process: the catalogue folder (the product's
// translation folder when empty) and the chosen language.
void initCatalogue(QSettings& userStore, const QString& folder = {});

}  // namespace i18n
