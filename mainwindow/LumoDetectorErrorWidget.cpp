#include "mainwindow/LumoDetectorErrorWidget.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "detectors/DetectorType.h"
#include "detectors/LumoDetectorCore.h"
#include "i18n/Translate.h"
#include "mainwindow/DetectorResultStyles.h"

LumoDetectorErrorWidget::LumoDetectorErrorWidget(QWidget* parent) : QWidget(parent), button_(new QPushButton(this)) {
  auto* layout = new QVBoxLayout(this);
  button_->setStyleSheet(QString::fromLatin1(result_styles::kSecondaryButton));
  button_->setFixedSize(result_styles::kSingleButtonWidth, result_styles::kButtonHeight);
  layout->addWidget(button_, 0, Qt::AlignCenter);
  connect(button_, &QPushButton::clicked, this, &LumoDetectorErrorWidget::onClicked);
}

void LumoDetectorErrorWidget::setMode(int mode) {
  mode_ = mode;
  if (mode == UnknownCard) button_->setText(i18n::translate("pc_continue_to_use"));
  else if (mode == LumoCheckOpenHWDecode || mode == Qt6RenderEnvironment) button_->setText(i18n::translate("sure"));
}

void LumoDetectorErrorWidget::onClicked() {
  const char* stage = nullptr;
  const char* page = nullptr;
  const char* buttonName = "ok_btn";
  switch (mode_) {
    case UnknownCard:
      stage = "checkUnknownGraphics";
      page = "unknow_vendor_card";
      buttonName = "still_use_btn";
      break;
    case LumoCheckOpenHWDecode:
      stage = "checkHWDecode";
      page = "lumo_hw_check_fail";
      break;
    case Qt6RenderEnvironment:
      stage = "checkQt6Env";
      page = "qt6_env_check_fail";
      break;
    default:
      return;
  }
  LumoDetectorCore* core = LumoDetectorCore::instance();
  core->reportTipWndResult(QString::fromLatin1(stage), true);
  core->reportBtnClick(QString::fromLatin1(page), QString::fromLatin1(buttonName));
  core->requestQuit();
}
