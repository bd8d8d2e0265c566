/*
 * Gives every page button the same style and height. A button starts at the smallest pair width,
 * and setting its text widens it when the text needs more room.
 */
#include "mainwindow/ActionButton.h"

#include <QPushButton>
#include <algorithm>

#include "mainwindow/DetectorResultStyles.h"

QPushButton* makeActionButton(QWidget* parent, bool primary) {
  auto* button = new QPushButton(parent);
  button->setStyleSheet(
      QString::fromLatin1(primary ? result_styles::kPrimaryButton : result_styles::kSecondaryButton));
  // Starts at the smallest width; setActionButtonText resizes it once it has a text.
  button->setFixedSize(result_styles::kPairButtonMinWidth, result_styles::kButtonHeight);
  return button;
}

void setActionButtonText(QPushButton* button, const QString& text) {
  button->setText(text);
  button->ensurePolished();  // the width is measured in the style sheet's font
  // Example: a text 130 pixels wide gives 130 + 16 = 146; a text 90 pixels wide stays at the
  // minimum of 124.
  const int textWidth = button->fontMetrics().boundingRect(text).width();
  button->setFixedSize(std::max(result_styles::kPairButtonMinWidth, textWidth + result_styles::kPairButtonTextPadding),
                       result_styles::kButtonHeight);
}
