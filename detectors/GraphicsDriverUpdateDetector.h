#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "detectors/DetectorBase.h"
#include "drivercheck/DriverDownloadConfig.h"

// Whether the driver of one card should be updated, and with which package.
// The sequencer names the card and whether the driver-date limit applies.
class GraphicsDriverUpdateDetector : public DetectorBase {
  Q_OBJECT

 public:
  GraphicsDriverUpdateDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context,
                               std::string vendorId, std::string deviceId, bool needLimitDriverDate);

  bool needReset() override { return false; }
  bool needCheck() override;
  int doCheck(bool simulate) override;
  int applyDefault(bool simulate) override;
  nlohmann::json sysEnvJson() override;
  nlohmann::json settingsJson() override;
  nlohmann::json resultJson() override;

  // The last check's findings; read after it reported.
  bool needUpdateDriver() const { return needUpdateDriver_; }
  const QString& cardName() const { return cardName_; }
  std::int32_t updateType() const { return updateType_; }
  std::int32_t isWhiteList() const { return isWhiteList_; }
  const DriverDownloadConfig& driverConfig() const { return config_; }
  const std::string& vendorId() const { return vendorId_; }
  const std::string& deviceId() const { return deviceId_; }

 private:
  const std::string vendorId_;
  const std::string deviceId_;
  const bool needLimitDriverDate_;
  bool needUpdateDriver_ = false;
  QString cardName_;
  std::int32_t updateType_ = kUpdateOpenVendorPage;
  std::int32_t isWhiteList_ = 0;
  DriverDownloadConfig config_;
};
