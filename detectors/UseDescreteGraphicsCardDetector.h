#pragma once

#include "detectors/DetectorBase.h"

// Whether the primary card is the discrete one. The chain never runs its
// check; its record still says whether the machine is a notebook.
class UseDescreteGraphicsCardDetector : public DetectorBase {
  Q_OBJECT

 public:
  UseDescreteGraphicsCardDetector(QObject* parent, QThreadPool* threadPool, int mode, DetectorContext& context);

  bool needReset() override { return false; }
  bool needCheck() override { return false; }
  int doCheck(bool simulate) override;
  int applyDefault(bool simulate) override;
  nlohmann::json sysEnvJson() override;
  nlohmann::json settingsJson() override;
  nlohmann::json resultJson() override;
};
