/*
 * Shows why a driver update is suggested, then three rows for the card's model, its current driver
 * date and the offered driver's date. The constructor builds the vertical layout and fills in the
 * fixed texts. It then sizes the page to the height that layout needs at the content width.
 * setDriverInfo fills the three value labels and picks the description from the update type and
 * whitelist flag. It measures the height again, because a new text can wrap to a different number
 * of lines.
 */
#include "mainwindow/CheckGraphicsDriverUpdateResultWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "drivercheck/DriverDownloadConfig.h"
#include "i18n/Translate.h"
#include "mainwindow/DetectorResultStyles.h"

namespace {

// Every caption and value is plain text in the small grey style; only a caption or the description
// wraps.
QLabel* textLabel(QWidget* parent, bool wrap) {
  auto* label = new QLabel(parent);
  label->setStyleSheet(QString::fromLatin1(result_styles::kText));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  return label;
}

}  // namespace

CheckGraphicsDriverUpdateResultWidget::CheckGraphicsDriverUpdateResultWidget(QWidget* parent)
    : QWidget(parent), title_(new QLabel(this)), desc_(textLabel(this, true)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  title_->setStyleSheet(QString::fromLatin1(result_styles::kTitle));
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);  // a long translation would be cut at the page's edge
  title_->setText(i18n::translate("pc_graphics_driver_needs_to_be_updated"));
  layout->addWidget(title_);
  layout->addSpacing(8);
  // A first description, replaced whenever setDriverInfo runs.
  desc_->setText(i18n::translate("pc_graphics_card_driver_version_suggest_upgrade"));
  layout->addWidget(desc_);
  // addRow relies on the QVBoxLayout installed on this widget above. The rows must therefore come
  // after that layout is created, and in the order they are shown.
  cardModel_ = addRow("pc_graphics_card_model");
  currentDate_ = addRow("pc_current_drive_date");
  updateDate_ = addRow("pc_update_driver_date");
  // The stretch after the rows keeps the texts at the top when the page is given more height than
  // it asked for.
  layout->addStretch();
  fixHeight();
}

QLabel* CheckGraphicsDriverUpdateResultWidget::addRow(const char* captionKey) {
  // The cast assumes the constructor's QVBoxLayout; calling this before that layout exists would
  // dereference null.
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  layout->addSpacing(8);
  auto* row = new QHBoxLayout();
  QLabel* caption = textLabel(this, true);
  caption->setText(i18n::translate(captionKey));
  row->addWidget(caption);
  row->addSpacing(8);
  // Values do not wrap, so a long model name widens the row instead of growing it downwards.
  QLabel* value = textLabel(this, false);
  row->addWidget(value);
  row->addStretch();
  layout->addLayout(row);
  return value;
}

void CheckGraphicsDriverUpdateResultWidget::fixHeight() {
  ensurePolished();  // the texts are measured in their style sheets' fonts
  // The parts at the width they are shown in (wrapped texts grow downwards), and 24 to spare.
  const int width = result_styles::kContentWidth;
  // Wrapping labels make the layout report height-for-width. Its total at 362 pixels then counts
  // each wrapped line; without wrapping labels, the plain size hint is used.
  const int parts = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : layout()->sizeHint().height();
  setFixedHeight(parts + 24);
}

void CheckGraphicsDriverUpdateResultWidget::setDriverInfo(const QString& cardModel, const QString& currentDriverDate,
                                                          const QString& updateDriverDate, std::int32_t updateType,
                                                          std::int32_t isWhiteList) {
  cardModel_->setText(cardModel);
  currentDate_->setText(currentDriverDate);
  updateDate_->setText(updateDriverDate);
  // Example: isWhiteList 1 with any type other than the vendor-page one gives the "current update"
  // text. The vendor-page type, or isWhiteList 0, gives the other text.
  const bool whiteListUpdate = updateType != kUpdateOpenVendorPage && isWhiteList != 0;
  desc_->setText(i18n::translate(whiteListUpdate ? "pc_the_graphics_card_driver_current_update"
                                                 : "pc_your_graphics_card_driver_version_driver"));
  // Measured again because the new description can wrap to a different number of lines.
  fixHeight();
}
