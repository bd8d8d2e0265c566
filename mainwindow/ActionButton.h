#pragma once

#include <QString>

class QPushButton;
class QWidget;

// The pages' buttons: primary (teal) or secondary (grey), at least 124 x 28,
// wider where their text needs it.
QPushButton* makeActionButton(QWidget* parent, bool primary);
void setActionButtonText(QPushButton* button, const QString& text);
