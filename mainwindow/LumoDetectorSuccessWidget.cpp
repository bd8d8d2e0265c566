#include "mainwindow/LumoDetectorSuccessWidget.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "detectors/LumoDetectorCore.h"
#include "i18n/Translate.h"
#include "mainwindow/DetectorResultStyles.h"

LumoDetectorSuccessWidget::LumoDetectorSuccessWidget(QWidget* parent) : QWidget(parent), button_(new QPushButton(this)) {
  auto* layout = new QVBoxLayout(this);
  button_->setStyleSheet(QString::fromLatin1(result_styles::kPrimaryButton));
  button_->setFixedSize(result_styles::kSingleButtonWidth, result_styles::kButtonHeight);
  button_->setText(i18n::translate("sure"));
  layout->addWidget(button_, 0, Qt::AlignCenter);
  connect(button_, &QPushButton::clicked, this, &LumoDetectorSuccessWidget::onClicked);
}

void LumoDetectorSuccessWidget::onClicked() {
  LumoDetectorCore* core = LumoDetectorCore::instance();
  core->recordLastCheckedVersion();
  core->reportTipWndResult(QStringLiteral("finish"), true);
  core->requestQuit();
}
