#include "mainwindow/UnzipPageWidget.h"

UnzipPageWidget::UnzipPageWidget(QWidget* parent)
    : DriverProgressPage({"pc_unzipping", "pc_unzipping_ing", "pc_decompression_error", "pc_install"}, parent) {}
