#pragma once

#include "detectors/DetectorBase.h"

// Known driver faults: evaluates the GPU driver bug list against every
// display card and applies or withdraws the remedies. Runs its default (the
// same evaluation) when switched off, so a remedy the list withdrew is undone.
class GpuBugListDetector : public DetectorBase {
  Q_OBJECT

 public:
  GpuBugListDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context);

  bool needReset() override { return true; }
  bool needCheck() override;
  int doCheck(bool simulate) override;
  int applyDefault(bool simulate) override;
  nlohmann::json sysEnvJson() override;
  nlohmann::json settingsJson() override;
  nlohmann::json resultJson() override;

 private:
  void evaluate(bool simulate);
};
