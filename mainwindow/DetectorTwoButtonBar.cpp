/*
 * Places a primary and a secondary button centred along the bottom edge, with a 12-pixel gap
 * between them. Both buttons are created in the member list, parented to the bar. Texts set later
 * go through setActionButtonText, which widens a button to fit its text.
 */
#include "mainwindow/DetectorTwoButtonBar.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "mainwindow/ActionButton.h"

DetectorTwoButtonBar::DetectorTwoButtonBar(QWidget* parent)
    : QWidget(parent), primary_(makeActionButton(this, true)), secondary_(makeActionButton(this, false)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
  layout->addWidget(primary_);
  layout->addSpacing(12);
  layout->addWidget(secondary_);
}

// The button grows to fit the text; the layout then re-centres the pair.
void DetectorTwoButtonBar::setPrimaryText(const QString& text) { setActionButtonText(primary_, text); }
void DetectorTwoButtonBar::setSecondaryText(const QString& text) { setActionButtonText(secondary_, text); }
