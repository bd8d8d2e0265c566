/*
 * Constructs the text result page with the base widget's defaults.
 */
#include "mainwindow/LumoCheckHWDecodeResultWidget.h"

LumoCheckHWDecodeResultWidget::LumoCheckHWDecodeResultWidget(QWidget* parent) : DetectorTextResultWidget(parent) {}
