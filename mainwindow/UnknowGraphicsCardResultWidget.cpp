#include "mainwindow/UnknowGraphicsCardResultWidget.h"

#include "i18n/Translate.h"

UnknowGraphicsCardResultWidget::UnknowGraphicsCardResultWidget(QWidget* parent) : DetectorTextResultWidget(parent) {
  setTitle(i18n::translate("pc_graphics_card_problem"));
  setDesc(i18n::translate("pc_your_graphics_card_is_relatively_small"));
}
