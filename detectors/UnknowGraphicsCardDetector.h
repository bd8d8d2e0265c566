#pragma once

#include "detectors/DetectorBase.h"

// Whether the primary card comes from a vendor outside the known vendor list.
class UnknowGraphicsCardDetector : public DetectorBase {
  Q_OBJECT

 public:
  UnknowGraphicsCardDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context);

  bool needReset() override { return false; }
  bool needCheck() override;
  int doCheck(bool simulate) override;
  int applyDefault(bool simulate) override;
  nlohmann::json sysEnvJson() override;
  nlohmann::json settingsJson() override;
  nlohmann::json resultJson() override;
};
