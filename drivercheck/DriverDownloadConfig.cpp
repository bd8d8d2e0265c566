/*
 * Maps a package-type text to DriverPackageType regardless of case; any unrecognised text becomes
 * an exe package.
 */
#include "drivercheck/DriverDownloadConfig.h"

DriverPackageType driverPackageTypeFromText(const QString& text) {
  if (text.compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0) return kPackageZip;
  if (text.compare(QLatin1String("zip_exe"), Qt::CaseInsensitive) == 0) return kPackageZipExe;
  return kPackageExe;
}
