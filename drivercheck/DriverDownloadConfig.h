#pragma once

#include <QString>
#include <cstdint>

// How a driver package is packed.
enum DriverPackageType : std::int32_t {
  kPackageExe = 0,
  kPackageZip = 1,
  kPackageZipExe = 2,
};

// "exe", "zip" or "zip_exe" (any case); anything else is an exe package.
DriverPackageType driverPackageTypeFromText(const QString& text);

// What the driver-update decision offers for one card.
struct DriverDownloadConfig {
  QString name;  // the card's driver description
  QString url;
  QString originDownloadPage;
  QString originDownloadPageVariable;
  QString md5;
  QString sha256;  // hexadecimal; empty when the list gives none
  QString version;
  QString date;
  QString size;
  QString infFile;
  std::int32_t packageType = kPackageExe;
  std::int32_t isWhiteList = 0;  // 1 white list, 0 general list
};

// What to do about an update: open the vendor's page, or download the package.
enum UpdateDriverType : std::int32_t {
  kUpdateOpenVendorPage = 1,
  kUpdateDownloadPackage = 2,
};
