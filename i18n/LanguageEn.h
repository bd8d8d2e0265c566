#pragma once

#include <QHash>
#include <QString>

namespace I18n {

// The built-in English texts by message key.
const QHash<QString, QString>& englishTable();

}  // namespace I18n
