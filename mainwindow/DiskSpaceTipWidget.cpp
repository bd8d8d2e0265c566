/*
 * Lists what free space is missing for a driver download and offers two ways to make room, plus a
 * retry button. It is built top to bottom from the page's add helpers. The two need lines are kept
 * as labels so that setSpace can fill or empty them. Each button is forwarded as a signal for the
 * owner to act on.
 */
#include "mainwindow/DiskSpaceTipWidget.h"

#include <QLabel>
#include <QPushButton>

#include "drivercheck/DriverCacheMgr.h"
#include "i18n/Translate.h"

DiskSpaceTipWidget::DiskSpaceTipWidget(QWidget* parent) : DriverFlowPage(parent) {
  addTitle()->setText(i18n::translate("pc_diskspace_insufficient"));
  addText()->setText(i18n::translate("pc_need_10gb_free_disk_space"));
  // Kept empty here; setSpace gives these two labels their texts from the free-space bits.
  downloadNeed_ = addText();
  systemNeed_ = addText();
  QPushButton* clean =
      addTextWithButton(i18n::translate("pc_clean_up_recycle_bin"), i18n::translate("pc_clean"));
  addText()->setText(i18n::translate("pc_method_two_delete_temporary_files"));
  QPushButton* open = addTextWithButton(i18n::translate("pc_use_tools_delete_useless_files"), i18n::translate("open"));
  // The primary style marks "Try again" as the page's main action.
  QPushButton* retryButton = addButton(true);
  setButton(retryButton, i18n::translate("retry_new"));
  connect(clean, &QPushButton::clicked, this, &DiskSpaceTipWidget::cleanRecycleBin);
  connect(open, &QPushButton::clicked, this, &DiskSpaceTipWidget::openCleanupTool);
  connect(retryButton, &QPushButton::clicked, this, &DiskSpaceTipWidget::retry);
  // Before the real figures arrive, both bits are clear, so both need lines show 0 GB.
  setSpace(0, 0, 0);
}

void DiskSpaceTipWidget::setSpace(int spaceBits, int downloadNeedGb, int systemNeedGb) {
  // Each need line is empty when its bit is set. Example: only the download bit set leaves the
  // download line empty and shows the system line with systemNeedGb, say 20.
  const bool downloadEnough = (spaceBits & DriverCacheMgr::kDownloadSpaceEnough) != 0;
  const bool installEnough = (spaceBits & DriverCacheMgr::kInstallSpaceEnough) != 0;
  showText(downloadNeed_, downloadEnough ? QString()
                                         : i18n::translate("pc_detector_insufficient_disk_free_space")
                                               .arg(downloadNeedGb));
  showText(systemNeed_, installEnough ? QString()
                                      : i18n::translate("pc_system_disk_has_at_least_%1GB_free_space").arg(systemNeedGb));
  // The owner's page handling turns this into a resize, since a line shown or emptied changes the
  // page's height.
  Q_EMIT contentChanged();
}
