#pragma once

#include <atomic>

#include "detectors/DetectorBase.h"

// Asks the host's daemon for the G-Sync application mode and reports it. Never fails.
class NvidiaGSyncDetector : public DetectorBase {
  Q_OBJECT

 public:
  NvidiaGSyncDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context);

  bool needReset() override { return false; }
  bool needCheck() override;
  int doCheck(bool simulate) override;
  int applyDefault(bool simulate) override;
  nlohmann::json sysEnvJson() override;
  nlohmann::json settingsJson() override;
  nlohmann::json resultJson() override;

 private:
  std::atomic<int> gsyncSwitch_{0};  // the daemon's answer; -1 when it gave none
};
