#include "mainwindow/CheckUpdateDriverNoConfig.h"

#include <QLabel>

#include "i18n/Translate.h"
#include "mainwindow/DetectorResultStyles.h"

CheckUpdateDriverNoConfig::CheckUpdateDriverNoConfig(QWidget* parent) : DetectorTextResultWidget(parent) {
  setTitle(i18n::translate("pc_no_driver_available_for_update"));
  setDesc(i18n::translate("pc_recommended_download_from_official_website"));
  ensurePolished();  // the texts are measured in their style sheets' fonts
  // Each text at the height it needs in the page's width.
  const int width = result_styles::kContentWidth;
  setFixedHeight(titleLabel()->heightForWidth(width) + descLabel()->heightForWidth(width) + 8);
}
