#pragma once

#include <QString>
#include <cstdint>

#include "mainwindow/DetectorTwoButtonBar.h"

struct DriverDownloadConfig;

// The action bar of the discrete-card page (mode 1) and of the driver-update
// page (mode 2): the primary button acts on the finding, "Don't remind me
// again" stops the driver tips for good.
class DetectorUpdateDriverErrorWidget : public DetectorTwoButtonBar {
  Q_OBJECT

 public:
  explicit DetectorUpdateDriverErrorWidget(QWidget* parent = nullptr);

  void setMode(int mode);
  // The offered driver: how to update (0 update through the host, 1 open the
  // vendor's page, 2 download here), the address opened when no page can be
  // built, and the page's address template.
  void setDriverInfo(std::int32_t updateType, const QString& fallbackUrl, const QString& addressTemplate,
                     const DriverDownloadConfig& record);
  // The vendor's entry in the download-page host table that an offered driver names.
  static QString vendorKeyOf(const DriverDownloadConfig& record);

  int mode() const { return mode_; }
  std::int32_t updateType() const { return updateType_; }
  const QString& vendorKey() const { return vendorKey_; }

 Q_SIGNALS:
  void downloadAndInstallDriver();

 private Q_SLOTS:
  void onPrimaryClicked();
  void onSecondaryClicked();

 private:
  int mode_ = 0;
  std::int32_t updateType_ = 0;
  QString vendorKey_;
  QString fallbackUrl_;
  QString addressTemplate_;
};
