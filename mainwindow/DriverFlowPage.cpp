/*
 * Provides the building blocks shared by driver-flow pages. Subclasses append titles, texts, the
 * four driver rows, a progress bar and text-with-button rows to a vertical content layout, and
 * buttons to a centred bottom row. Each item goes just above a trailing stretch, so items stack
 * top-down in the order added and spare height collects at the bottom. neededHeight measures the
 * content at the fixed content width, so the host can size the window to the page.
 */
#include "mainwindow/DriverFlowPage.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "i18n/Translate.h"
#include "mainwindow/ActionButton.h"
#include "mainwindow/DetectorResultStyles.h"

namespace {

// Reserved for the bottom button row when the needed height is computed.
constexpr int kBottomHeight = 40;
constexpr char kProgressStyle[] =
    "QProgressBar{background-color:#29292D;border:0px;border-radius:2px;}"
    "QProgressBar::chunk{background-color:#00C1CD;border-radius:2px;}";

// Labels use Qt::PlainText so values from the remote driver list never render as rich text.
QLabel* plainLabel(QWidget* parent, const char* style, bool wrap) {
  auto* label = new QLabel(parent);
  label->setStyleSheet(QString::fromLatin1(style));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(wrap);
  return label;
}

// The list gives the size in bytes; shown in megabytes or gigabytes. Anything else is shown as given.
QString readableSize(const QString& bytesText) {
  bool numeric = false;
  const double bytes = bytesText.toDouble(&numeric);
  // Text that does not parse as a non-negative number comes back unchanged.
  if (!numeric || bytes < 0) return bytesText;
  constexpr double kMb = 1024.0 * 1024.0;
  // Example: 1610612736 bytes gives 1.50 GB; 524288000 bytes is below the 1 GB threshold and shows
  // as 500.0 MB.
  if (bytes >= 1024.0 * kMb) return QString::number(bytes / (1024.0 * kMb), 'f', 2) + QStringLiteral(" GB");
  return QString::number(bytes / kMb, 'f', 1) + QStringLiteral(" MB");
}

}  // namespace

DriverFlowPage::DriverFlowPage(QWidget* parent) : DetectorBaseWidget(parent), content_(new QVBoxLayout(contentWidget())) {
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(8);
  // The trailing stretch that every add call inserts in front of, through count() - 1.
  content_->addStretch();
  auto* bottom = new QHBoxLayout(bottomWidget());
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->setSpacing(12);
  bottom->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
}

QLabel* DriverFlowPage::addTitle() {
  QLabel* title = plainLabel(contentWidget(), result_styles::kTitle, true);
  content_->insertWidget(content_->count() - 1, title);
  return title;
}

QLabel* DriverFlowPage::addText() {
  QLabel* text = plainLabel(contentWidget(), result_styles::kText, true);
  content_->insertWidget(content_->count() - 1, text);
  return text;
}

void DriverFlowPage::addDriverRows() {
  // One grid, so the values line up whatever the captions' lengths in the language shown.
  auto* rows = new QGridLayout();
  rows->setHorizontalSpacing(8);
  rows->setVerticalSpacing(8);
  rows->setColumnStretch(1, 1);
  // values pairs each row with the member it fills, so setDriverRows can reach the labels later.
  // Captions don't wrap and column 1 takes the spare width, so column 0 is as wide as the longest
  // caption.
  QLabel** values[] = {&model_, &version_, &date_, &size_};
  const char* captions[] = {"pc_graphics_card_model", "pc_driver_version", "pc_drive_date", "pc_file_size"};
  for (int row = 0; row < 4; ++row) {
    QLabel* caption = plainLabel(contentWidget(), result_styles::kText, false);
    caption->setText(i18n::translate(captions[row]));
    rows->addWidget(caption, row, 0, Qt::AlignLeft | Qt::AlignTop);
    *values[row] = plainLabel(contentWidget(), result_styles::kText, true);
    rows->addWidget(*values[row], row, 1, Qt::AlignTop);
  }
  content_->insertLayout(content_->count() - 1, rows);
}

QProgressBar* DriverFlowPage::addProgress() {
  auto* bar = new QProgressBar(contentWidget());
  bar->setStyleSheet(QString::fromLatin1(kProgressStyle));
  bar->setTextVisible(false);
  bar->setFixedHeight(6);
  bar->setRange(0, 100);
  bar->setValue(0);
  content_->insertWidget(content_->count() - 1, bar);
  return bar;
}

QPushButton* DriverFlowPage::addButton(bool primary) {
  QPushButton* button = makeActionButton(bottomWidget(), primary);
  bottomWidget()->layout()->addWidget(button);
  // Buttons start hidden; setButton shows one once it gets a non-empty text.
  button->hide();
  return button;
}

QPushButton* DriverFlowPage::addTextWithButton(const QString& text, const QString& buttonText) {
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  QLabel* label = plainLabel(contentWidget(), result_styles::kText, true);
  label->setText(text);
  row->addWidget(label, 1);
  QPushButton* button = makeActionButton(contentWidget(), false);
  setActionButtonText(button, buttonText);
  row->addWidget(button, 0, Qt::AlignVCenter);
  content_->insertLayout(content_->count() - 1, row);
  return button;
}

void DriverFlowPage::showText(QLabel* label, const QString& text) {
  label->setText(text);
  label->setVisible(!text.isEmpty());
}

void DriverFlowPage::setButton(QPushButton* button, const QString& text) {
  if (text.isEmpty()) {
    button->hide();
    return;
  }
  setActionButtonText(button, text);
  button->show();
}

void DriverFlowPage::setDriverRows(const DriverRows& rows) {
  // Pages that never called addDriverRows have no row labels, so the call does nothing there and
  // emits no change.
  if (!model_) return;
  model_->setText(rows.model);
  version_->setText(rows.version);
  date_->setText(rows.date);
  // Only the size is reformatted; the other values are shown as given.
  size_->setText(readableSize(rows.size));
  Q_EMIT contentChanged();
}

int DriverFlowPage::neededHeight() {
  ensurePolished();  // the texts are measured in their style sheets' fonts
  QLayout* layout = contentWidget()->layout();
  // A wrapping layout reports its height for the fixed content width; otherwise its size hint is
  // used.
  const int content = layout->hasHeightForWidth() ? layout->totalHeightForWidth(result_styles::kContentWidth)
                                                  : layout->sizeHint().height();
  // Adds a fixed 24 and the bottom row: content needing 150 gives 150 + 24 + 40 = 214.
  return content + 24 + kBottomHeight;
}
