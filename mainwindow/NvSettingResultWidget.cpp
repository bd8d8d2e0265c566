#include "mainwindow/NvSettingResultWidget.h"

#include "i18n/Translate.h"

NvSettingResultWidget::NvSettingResultWidget(bool startedByUser, QWidget* parent) : DetectorTextResultWidget(parent) {
  setTitle(i18n::translate(startedByUser ? "pc_nv_setting_tips_title_main_menu" : "pc_nv_setting_tips_title_launch"));
  setDesc(i18n::translate(startedByUser ? "pc_nv_setting_tips_context_main_menu" : "pc_nv_setting_tips_context_launch"));
}
