#include "deviceinfo/CardVendorType.h"

#include <QString>

CardVendorType vendorTypeFromId(const std::string& vendorId) {
  const QString id = QString::fromStdString(vendorId).toUpper();
  if (id == QLatin1String("8086")) return CardVendorType::Intel;
  if (id == QLatin1String("10DE")) return CardVendorType::NVIDIA;
  if (id == QLatin1String("1002") || id == QLatin1String("1022")) return CardVendorType::AMD;
  return CardVendorType::Unknown;
}

CardVendorType vendorTypeFromName(const std::string& vendorName) {
  const QString name = QString::fromStdString(vendorName);
  if (name.compare(QLatin1String("AMD"), Qt::CaseInsensitive) == 0) return CardVendorType::AMD;
  if (name.compare(QLatin1String("INTEL"), Qt::CaseInsensitive) == 0) return CardVendorType::Intel;
  if (name.compare(QLatin1String("NVIDIA"), Qt::CaseInsensitive) == 0) return CardVendorType::NVIDIA;
  return CardVendorType::Unknown;
}
