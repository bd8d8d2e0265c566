#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "detectors/DetectorBase.h"

// Global NVIDIA driver settings that disturb the host's preview (anisotropic
// filtering, FXAA, G-Sync): fails when one is off its normal value, or puts
// them back at once when the user is not to be asked.
class NvSettingDetector : public DetectorBase {
  Q_OBJECT

 public:
  NvSettingDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context);

  bool needReset() override { return false; }
  bool needCheck() override;
  int doCheck(bool simulate) override;
  int applyDefault(bool simulate) override;
  nlohmann::json sysEnvJson() override;
  nlohmann::json settingsJson() override;
  nlohmann::json resultJson() override;

 private:
  std::mutex mutex_;  // the map is filled on the pool thread and read by the record
  std::map<std::string, std::uint32_t> settings_;
};
