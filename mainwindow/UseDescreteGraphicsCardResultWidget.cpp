#include "mainwindow/UseDescreteGraphicsCardResultWidget.h"

#include "i18n/Translate.h"

UseDescreteGraphicsCardResultWidget::UseDescreteGraphicsCardResultWidget(QWidget* parent) : DetectorTextResultWidget(parent) {
  setTitle(i18n::translate("pc_monitor_connection_problem"));
  setDesc(i18n::translate("pc_your_monitor_discrete_graphics_card_follow_the_instructions"));
}
