#include "mainwindow/QtRenderEnvResultWidget.h"

#include "i18n/Translate.h"

QtRenderEnvResultWidget::QtRenderEnvResultWidget(QWidget* parent) : DetectorTextResultWidget(parent) {
  setTitle(i18n::translate("pc_environmental_issue"));
  setDesc(i18n::translate("pc_there_is_a_problem_with_your_environment"));
}
