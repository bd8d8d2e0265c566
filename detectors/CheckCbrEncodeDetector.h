#pragma once

#include "detectors/DetectorBase.h"

// Whether constant-bit-rate encoding works on the engine's render adapter.
class CheckCbrEncodeDetector : public DetectorBase {
  Q_OBJECT

 public:
  CheckCbrEncodeDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context);

  bool needReset() override { return true; }
  bool needCheck() override;
  int doCheck(bool simulate) override;
  int applyDefault(bool simulate) override;
  nlohmann::json sysEnvJson() override;
  nlohmann::json settingsJson() override;
  nlohmann::json resultJson() override;

  bool cbrEnabled() const { return cbr_; }

 private:
  bool cbr_ = false;  // once true it stays true for the object's life
};
